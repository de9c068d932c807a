#pragma once
// Index files named on the command line or found by searching folders. Each
// file is loaded whole through the index loader and handed on with its
// origin. Knows nothing of records or formats.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sources/Origin.h"

// "index.dat" in any letter case, also as the end of a longer name: an
// examiner's copies keep it as a suffix ("alice-history-index.dat").
bool IsIndexFileName(std::string_view name);

// Takes the bytes of one index file; returns false when anything in it was skipped.
using CIndexFileHandler = std::function<bool(const COrigin& origin, const uint8_t* data, uint64_t length)>;
// Reports a file or folder that cannot be read: the origin and what happened.
using CSourceReporter = std::function<void(const COrigin& origin, const std::string& what)>;

class CIndexSources {
public:
    CIndexSources(CIndexFileHandler handler, CSourceReporter reporter)
        : Handler(std::move(handler)), Reporter(std::move(reporter)) {}

    // A named path: a file is read as an index file, and reported when it is
    // not one; a folder is searched, recursively, for files named index.dat
    // in any letter case. A file so named goes to the handler whatever its
    // first bytes, which judges it; a file of another name named on the
    // command line must begin as an index file. Symbolic links are not
    // followed inside a search. False when anything was skipped or could not
    // be read.
    bool ExportPath(const std::string& path);

    uint64_t GetFilesFound() const { return FilesFound; }
    // When it says yes for a file, that file is not read but reported: the
    // export's own output, found by a search or named.
    std::function<bool(const std::string& path)> IsExcluded;
    // Takes a file named as an index file whose first bytes fail, instead of
    // the handler (which gets it loaded whole): false when anything was lost.
    std::function<bool(const COrigin& origin, const std::string& path)> OnClaimedFile;
    // Called after each file found by a search.
    std::function<void()> OnFileDone;

private:
    // named: the user gave this path, so a file that is no index file is reported.
    bool ExportFile(const std::string& path, bool named);
    bool SearchFolder(const std::string& path);

    CIndexFileHandler Handler;
    CSourceReporter Reporter;
    uint64_t FilesFound = 0;
};

// True when the bytes begin as an index file does.
bool PassesHeaderTest(const uint8_t* data, uint64_t length);
