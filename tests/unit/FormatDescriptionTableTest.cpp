// Every known fault code is named in the description, with code and address
// in eight lower-case digits.
#include <gtest/gtest.h>

#include <string>

#include "Common/Src/SeException.h"

namespace {

// Pairs a fault code with the complete text expected for it. The text is compared whole, so the
// closing full stop or newline counts as much as the name.
struct CNamedCode {
    uint32_t Code;
    const char* Expected;
};

// The two kinds of text differ in more than the name. A known code is followed by the address and
// a full stop with no newline, while an unknown one gives no address, ends in a newline and is not
// padded, so code 0 reads 0x0.
const CNamedCode NamedCodes[] = {
    {0x80000001u, "Exception GUARD_PAGE (0x80000001) at address 0x00401000."},
    {0x80000002u, "Exception DATATYPE_MISALIGNMENT (0x80000002) at address 0x00401000."},
    {0x80000003u, "Exception BREAKPOINT (0x80000003) at address 0x00401000."},
    {0x80000004u, "Exception SINGLE_STEP (0x80000004) at address 0x00401000."},
    {0xC0000005u, "Exception ACCESS_VIOLATION (0xc0000005) at address 0x00401000."},
    {0xC0000006u, "Exception IN_PAGE_ERROR (0xc0000006) at address 0x00401000."},
    {0xC0000008u, "Exception INVALID_HANDLE (0xc0000008) at address 0x00401000."},
    {0xC000001Du, "Exception ILLEGAL_INSTRUCTION (0xc000001d) at address 0x00401000."},
    {0xC0000025u, "Exception NONCONTINUABLE_EXCEPTION (0xc0000025) at address 0x00401000."},
    {0xC0000026u, "Exception INVALID_DISPOSITION (0xc0000026) at address 0x00401000."},
    {0xC000008Cu, "Exception ARRAY_BOUNDS_EXCEEDED (0xc000008c) at address 0x00401000."},
    {0xC000008Du, "Exception FLT_DENORMAL_OPERAND (0xc000008d) at address 0x00401000."},
    {0xC000008Eu, "Exception FLT_DIVIDE_BY_ZERO (0xc000008e) at address 0x00401000."},
    {0xC000008Fu, "Exception FLT_INEXACT_RESULT (0xc000008f) at address 0x00401000."},
    {0xC0000090u, "Exception FLT_INVALID_OPERATION (0xc0000090) at address 0x00401000."},
    {0xC0000091u, "Exception FLT_OVERFLOW (0xc0000091) at address 0x00401000."},
    {0xC0000092u, "Exception FLT_STACK_CHECK (0xc0000092) at address 0x00401000."},
    {0xC0000093u, "Exception FLT_UNDERFLOW (0xc0000093) at address 0x00401000."},
    {0xC0000094u, "Exception INT_DIVIDE_BY_ZERO (0xc0000094) at address 0x00401000."},
    {0xC0000095u, "Exception INT_OVERFLOW (0xc0000095) at address 0x00401000."},
    {0xC0000096u, "Exception PRIV_INSTRUCTION (0xc0000096) at address 0x00401000."},
    {0xC00000FDu, "Exception STACK_OVERFLOW (0xc00000fd) at address 0x00401000."},
    // Neighbours of known codes are unknown.
    {0x80000000u, "Unknown exception 0x80000000\n"},
    {0xC0000007u, "Unknown exception 0xc0000007\n"},
    {0x00000000u, "Unknown exception 0x0\n"},
};

}  // namespace

TEST(FormatDescriptionTable, EachCodeHasItsText) {
    for (const CNamedCode& entry : NamedCodes) {
        // The braces zero the whole record, so the description can depend only on the two fields
        // set below.
        EXCEPTION_RECORD record{};
        record.ExceptionCode = entry.Code;
        // The detour through uintptr_t widens the 32-bit constant to pointer size before it
        // becomes an address.
        record.ExceptionAddress = reinterpret_cast<void*>(static_cast<uintptr_t>(0x00401000u));
        // There is no CPU context here. Both structures are declared before the fault that points
        // to them, so they outlive it.
        EXCEPTION_POINTERS pointers{&record, nullptr};
        CStdSeException fault(entry.Code, &pointers);
        // A mismatch does not stop the loop, so the code is printed in hex to tell which row
        // failed.
        EXPECT_EQ(fault.GetDescription(), entry.Expected) << std::hex << entry.Code;
    }
}
