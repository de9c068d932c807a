/*
 * Turns a fault's code and address into one line of text. The code is looked up in a fixed table,
 * the line is built in a local buffer, and as much of it as fits is copied to the caller's.
 * GetDescription and the stream operator both go through that one function, so the wording is
 * decided in one place.
 */
#include "faults/SeException.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "faults/FaultCodes.h"

namespace {

struct CFaultName {
    uint32_t Code;
    const char* Name;
};

// A code added to FaultCodes.h also needs a row here, or its description falls back to the unknown
// form.
const CFaultName FaultNames[] = {
    {SE_GUARD_PAGE, "GUARD_PAGE"},
    {SE_DATATYPE_MISALIGNMENT, "DATATYPE_MISALIGNMENT"},
    {SE_BREAKPOINT, "BREAKPOINT"},
    {SE_SINGLE_STEP, "SINGLE_STEP"},
    {SE_ACCESS_VIOLATION, "ACCESS_VIOLATION"},
    {SE_IN_PAGE_ERROR, "IN_PAGE_ERROR"},
    {SE_INVALID_HANDLE, "INVALID_HANDLE"},
    {SE_ILLEGAL_INSTRUCTION, "ILLEGAL_INSTRUCTION"},
    {SE_NONCONTINUABLE_EXCEPTION, "NONCONTINUABLE_EXCEPTION"},
    {SE_INVALID_DISPOSITION, "INVALID_DISPOSITION"},
    {SE_ARRAY_BOUNDS_EXCEEDED, "ARRAY_BOUNDS_EXCEEDED"},
    {SE_FLT_DENORMAL_OPERAND, "FLT_DENORMAL_OPERAND"},
    {SE_FLT_DIVIDE_BY_ZERO, "FLT_DIVIDE_BY_ZERO"},
    {SE_FLT_INEXACT_RESULT, "FLT_INEXACT_RESULT"},
    {SE_FLT_INVALID_OPERATION, "FLT_INVALID_OPERATION"},
    {SE_FLT_OVERFLOW, "FLT_OVERFLOW"},
    {SE_FLT_STACK_CHECK, "FLT_STACK_CHECK"},
    {SE_FLT_UNDERFLOW, "FLT_UNDERFLOW"},
    {SE_INT_DIVIDE_BY_ZERO, "INT_DIVIDE_BY_ZERO"},
    {SE_INT_OVERFLOW, "INT_OVERFLOW"},
    {SE_PRIV_INSTRUCTION, "PRIV_INSTRUCTION"},
    {SE_STACK_OVERFLOW, "STACK_OVERFLOW"},
};

// The result points to a string literal, so it stays valid and is not freed. Null for a code
// without a row.
const char* FindFaultName(uint32_t code) {
    for (const CFaultName& entry : FaultNames)
        if (entry.Code == code) return entry.Name;
    return nullptr;
}

}  // namespace

CSeException::CSeException(uint32_t seCode, uint64_t shownAddress, uint64_t faultAddress)
    : SeCode(seCode), RecordAddress(shownAddress), FaultAddress(faultAddress) {}

CSeException::~CSeException() = default;

bool CSeException::FormatDescription(char* buffer, uint32_t maxLength, uint32_t* helpContext) const {
    if (helpContext != nullptr) *helpContext = 0;

    char text[500];
    const char* name = FindFaultName(SeCode);
    if (name != nullptr) {
        // At least eight digits; a 64-bit address keeps all of its digits.
        snprintf(text, sizeof text, "Exception %s (0x%.8x) at address 0x%.8" PRIx64 ".", name,
                 static_cast<unsigned>(SeCode), RecordAddress);
    } else {
        // This form has no address and ends with a line break, unlike the named one.
        snprintf(text, sizeof text, "Unknown exception 0x%x\n", static_cast<unsigned>(SeCode));
    }

    if (helpContext != nullptr) *helpContext = 0;

    // With no buffer or no room nothing is copied, and the result is still true. The test for 0
    // also keeps maxLength - 1 below from wrapping round to a huge length.
    if (buffer != nullptr && maxLength > 0) {
        size_t length = strlen(text);
        // A longer text is cut, not refused: a maxLength of 10 gives 9 characters and the
        // terminator.
        if (length > maxLength - 1) length = maxLength - 1;
        memcpy(buffer, text, length);
        buffer[length] = '\0';
    }
    return true;
}

CStdSeException::~CStdSeException() = default;

// The buffer is larger than the 500 bytes FormatDescription builds its text in, so nothing is cut
// here. Each call formats afresh and overwrites Description.
std::string CStdSeException::GetDescription() {
    char buffer[2048];
    FormatDescription(buffer, sizeof buffer, nullptr);
    Description = buffer;
    return Description;
}

// The fault is not const because GetDescription stores the text in it.
std::ostream& operator<<(std::ostream& stream, CStdSeException& fault) {
    return stream << fault.GetDescription();
}
