/*
 * Turns a structured exception code and its pointers into a C++ object that can be thrown, caught
 * and printed. TranslateSeException throws the object; a handler then asks it for text, which
 * GetDescription gets from FormatDescription. RaiseAccessViolation enters the same path without a
 * hardware fault, by building the exception record itself.
 */
#include "SeException.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

struct CFaultName {
    uint32_t Code;
    const char* Name;
};

const CFaultName FaultNames[] = {
    {0x80000001u, "GUARD_PAGE"},
    {0x80000002u, "DATATYPE_MISALIGNMENT"},
    {0x80000003u, "BREAKPOINT"},
    {0x80000004u, "SINGLE_STEP"},
    {0xC0000005u, "ACCESS_VIOLATION"},
    {0xC0000006u, "IN_PAGE_ERROR"},
    {0xC0000008u, "INVALID_HANDLE"},
    {0xC000001Du, "ILLEGAL_INSTRUCTION"},
    {0xC0000025u, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026u, "INVALID_DISPOSITION"},
    {0xC000008Cu, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008Du, "FLT_DENORMAL_OPERAND"},
    {0xC000008Eu, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008Fu, "FLT_INEXACT_RESULT"},
    {0xC0000090u, "FLT_INVALID_OPERATION"},
    {0xC0000091u, "FLT_OVERFLOW"},
    {0xC0000092u, "FLT_STACK_CHECK"},
    {0xC0000093u, "FLT_UNDERFLOW"},
    {0xC0000094u, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095u, "INT_OVERFLOW"},
    {0xC0000096u, "PRIV_INSTRUCTION"},
    {0xC00000FDu, "STACK_OVERFLOW"},
};

// Null means the code is not in the table, and FormatDescription then writes its unknown-exception
// text.
const char* FindFaultName(uint32_t code) {
    for (const CFaultName& entry : FaultNames)
        if (entry.Code == code) return entry.Name;
    return nullptr;
}

}  // namespace

// FaultAddress stays 0 when either the pointers or the record in them is null.
CSeException::CSeException(uint32_t seCode, EXCEPTION_POINTERS* exceptionPointers)
    : SeCode(seCode), ExceptionPointers(exceptionPointers), FaultAddress(0) {
    if (exceptionPointers != nullptr && exceptionPointers->ExceptionRecord != nullptr)
        FaultAddress = reinterpret_cast<uintptr_t>(exceptionPointers->ExceptionRecord->ExceptionAddress);
}

CSeException::~CSeException() = default;

// The text is cut to fit and terminated: with maxLength 10, at most nine characters and the zero
// are written. A null buffer or a maxLength of 0 gets no text, and the result is true in these
// cases too.
bool CSeException::FormatDescription(char* buffer, uint32_t maxLength, uint32_t* helpContext) const {
    if (helpContext != nullptr) *helpContext = 0;

    char text[500];
    const char* name = FindFaultName(SeCode);
    if (name != nullptr) {
        // At least eight digits; a 64-bit address keeps all of its digits.
        snprintf(text, sizeof text, "Exception %s (0x%.8x) at address 0x%.8" PRIx64 ".", name,
                 static_cast<unsigned>(SeCode), FaultAddress);
    } else {
        // This form gives no address and ends with a newline, unlike the named one.
        snprintf(text, sizeof text, "Unknown exception 0x%x\n", static_cast<unsigned>(SeCode));
    }

    if (helpContext != nullptr) *helpContext = 0;

    if (buffer != nullptr && maxLength > 0) {
        size_t length = strlen(text);
        if (length > maxLength - 1) length = maxLength - 1;
        memcpy(buffer, text, length);
        buffer[length] = '\0';
    }
    return true;
}

CStdSeException::CStdSeException(uint32_t seCode, EXCEPTION_POINTERS* exceptionPointers)
    : CSeException(seCode, exceptionPointers) {}

CStdSeException::~CStdSeException() = default;

std::string CStdSeException::GetDescription() {
    char buffer[2048];
    FormatDescription(buffer, sizeof buffer, nullptr);
    Description = buffer;
    return Description;
}

std::ostream& operator<<(std::ostream& stream, CStdSeException& fault) {
    return stream << fault.GetDescription();
}

// Throws a pointer to a heap object, so a handler must catch CStdSeException* and delete it after
// use.
void TranslateSeException(uint32_t code, EXCEPTION_POINTERS* pointers) {
    throw new CStdSeException(code, pointers);
}

void RaiseAccessViolation(uint64_t address) {
    EXCEPTION_RECORD record{};
    record.ExceptionCode = SE_ACCESS_VIOLATION;
    // A 32-bit build cannot name an address beyond its own space: it shows the last one.
    if (address > UINTPTR_MAX) address = UINTPTR_MAX;
    // The constructor takes the fault address from this field, so address 0x1234 is printed as
    // 0x00001234.
    record.ExceptionAddress = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
    EXCEPTION_POINTERS pointers{&record, nullptr};
    TranslateSeException(SE_ACCESS_VIOLATION, &pointers);
}
