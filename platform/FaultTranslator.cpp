#include "platform/FaultTranslator.h"

#include "faults/FaultCodes.h"
#include "platform/FaultTypes.h"

void TranslateSeException(uint32_t code, EXCEPTION_POINTERS* pointers) {
    uint64_t address = 0;
    if (pointers != nullptr && pointers->ExceptionRecord != nullptr)
        address = reinterpret_cast<uintptr_t>(pointers->ExceptionRecord->ExceptionAddress);
    throw new CStdSeException(code, address);
}

void RaiseAccessViolation(uint64_t address) {
    // The fault line gives an address in eight digits, and a 32-bit build
    // cannot name one past its own space: an offset at 4 GiB or beyond shows
    // as the last 32-bit address on every build, so that all print the same.
    // Reports that are not bound to that form (the export's) keep the whole offset.
    const uint32_t shown = address > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(address);
    throw new CStdSeException(SE_ACCESS_VIOLATION, shown, address);
}
