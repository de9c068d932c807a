#pragma once
// A file that claims to be an index file, by its name or (deleted in an
// image) by its first bytes, is judged before it is read: read through its
// header and tables where they hold; where they fail, named with what failed
// and carved as free bytes are, so that no record it still holds is lost in
// silence.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "export/Exporter.h"
#include "sources/Origin.h"

// False when anything failed or was skipped: a file whose header or tables
// fail always is.
bool ExportClaimedIndexFile(CExporter& exporter, const COrigin& origin, const uint8_t* data, uint64_t length);

// The same for a file on disk that claims by its name and whose first bytes
// fail: judged by its head, carved as it is read, never loaded whole.
// onBytes, when given, hears every piece read, in order (the log hashes them).
bool CarveClaimedFile(CExporter& exporter, const COrigin& origin, const std::string& path,
                      const std::function<void(const uint8_t* data, size_t length)>& onBytes = nullptr);
