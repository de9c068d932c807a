#pragma once
// Fault objects: a processor or system fault, or a read outside an index
// image, travels as a CStdSeException thrown by pointer. Whoever catches it
// owns it and deletes it.
#include <cstdint>
#include <ostream>
#include <string>

#include "faults/FaultCodes.h"

// The platform reads the fault record (platform/FaultTranslator.h) and hands
// over only the code and the address, so nothing here depends on its layout.
class CSeException {
public:
    CSeException(uint32_t seCode, uint64_t address) : CSeException(seCode, address, address) {}
    // shownAddress is the one the description names; faultAddress the whole one.
    CSeException(uint32_t seCode, uint64_t shownAddress, uint64_t faultAddress);
    virtual ~CSeException();
    virtual bool FormatDescription(char* buffer, uint32_t maxLength, uint32_t* helpContext = nullptr) const;

    uint32_t GetSeCode() const { return SeCode; }
    // The whole address: for a refused read, the offset of the first byte
    // outside the image, even where the description shows it cut.
    uint64_t GetFaultAddress() const { return FaultAddress; }

protected:
    uint32_t SeCode;
    // Copied, because the record of a signal or vectored handler does not
    // outlive the translator; the description names RecordAddress.
    uint64_t RecordAddress;
    uint64_t FaultAddress;
};

class CStdSeException : public CSeException {
public:
    CStdSeException(uint32_t seCode, uint64_t address) : CSeException(seCode, address) {}
    CStdSeException(uint32_t seCode, uint64_t shownAddress, uint64_t faultAddress)
        : CSeException(seCode, shownAddress, faultAddress) {}
    ~CStdSeException() override;
    virtual std::string GetDescription();

    std::string Description;
};

std::ostream& operator<<(std::ostream& stream, CStdSeException& fault);
