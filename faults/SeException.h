#pragma once
// Fault objects: a processor or system fault, or a read outside an index
// image, travels as a CStdSeException thrown by pointer. Whoever catches it
// owns it and deletes it.
#include <cstdint>
#include <ostream>
#include <string>

#include "Common/Src/FaultCodes.h"

// The platform's fault record; only the translator and the .cpp look inside.
struct _EXCEPTION_POINTERS;
typedef struct _EXCEPTION_POINTERS EXCEPTION_POINTERS;

[[noreturn]] void RaiseAccessViolation(uint64_t address);

class CSeException {
public:
    CSeException(uint32_t seCode, EXCEPTION_POINTERS* exceptionPointers);
    virtual ~CSeException();
    virtual bool FormatDescription(char* buffer, uint32_t maxLength, uint32_t* helpContext = nullptr) const;

    uint32_t GetSeCode() const { return SeCode; }
    // The whole address: for a refused read, the offset of the first byte
    // outside the image, even where the description shows it cut.
    uint64_t GetFaultAddress() const { return FaultAddress; }

protected:
    uint32_t SeCode;
    // Borrowed from the platform; valid only while the translator runs.
    EXCEPTION_POINTERS* ExceptionPointers;
    // Copied from the record at construction, because the record of a
    // signal or vectored handler does not outlive the translator; the
    // description names RecordAddress.
    uint64_t RecordAddress;
    uint64_t FaultAddress;

    friend void RaiseAccessViolation(uint64_t address);
};

class CStdSeException : public CSeException {
public:
    CStdSeException(uint32_t seCode, EXCEPTION_POINTERS* exceptionPointers);
    ~CStdSeException() override;
    virtual std::string GetDescription();

    std::string Description;
};

std::ostream& operator<<(std::ostream& stream, CStdSeException& fault);

// The fault translator: never returns, it throws a new CStdSeException*.
[[noreturn]] void TranslateSeException(uint32_t code, EXCEPTION_POINTERS* pointers);

// Raises an access violation at the given address (for reads that a bounded
// reader refuses), so that it travels exactly like a processor fault.
[[noreturn]] void RaiseAccessViolation(uint64_t address);
