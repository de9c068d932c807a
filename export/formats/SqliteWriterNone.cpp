// The SQLite case file on a build without the SQLite library.
#include "export/formats/SqliteWriter.h"

bool CSqliteWriter::Available() { return false; }

// Touches neither path, so a refused run leaves no file behind; error is overwritten whatever it
// held.
std::unique_ptr<CSqliteWriter> CSqliteWriter::Create(const std::string&, const std::string&, const CTextEncoder&,
                                                     const CTimeRange&, const CReportChannel&, const CCaseAppend&,
                                                     std::string& error) {
    error = "--format sqlite is not available in this build (no SQLite library for it)";
    return nullptr;
}

// Even an absent or empty target is refused, since no case could be begun here; the target is
// never opened.
bool CSqliteWriter::CheckCase(const std::string&, std::string& error) {
    error = "--format sqlite is not available in this build (no SQLite library for it)";
    return false;
}
