/*
 * An object owns its copy of one version block, read during construction, and answers later
 * lookups from that copy.
 */
#pragma once
// Reads the string values of a file's version resource.
#include <cstdint>
#include <memory>

#include "platform/CString.h"

class CVersionInfo {
public:
    // The running program's own.
    CVersionInfo();
    explicit CVersionInfo(const CString& path);
    ~CVersionInfo();
    CVersionInfo(const CVersionInfo&) = delete;
    CVersionInfo& operator=(const CVersionInfo&) = delete;

    CString QueryValue(const CString& name) const;
    CString GetLegalCopyright() const { return QueryValue("LegalCopyright"); }
    CString GetDottedFileVersion() const { return DottedFileVersion; }
    bool HasBlock() const { return VersionBlock != nullptr; }

    // Null when no block could be read; QueryValue then returns empty text and the four texts
    // below keep N/A.
    std::unique_ptr<uint8_t[]> VersionBlock;
    CString ProductName;
    CString FileVersion;
    CString ProductVersion;
    CString DottedFileVersion;

private:
    void Load(const CString& path);
};
