#pragma once
// The file header of an index file and its directory table, read into a
// value that owns what it read, and the one verdict on a record's directory
// index that both programs give.
#include <cstdint>
#include <string>
#include <vector>

#include "index/FieldValue.h"
#include "index/ImageView.h"

// The record layouts by format version: 4.7 (the oldest browsers) lays the
// fixed part of a URL record out otherwise than 5.2 and after.
enum class EFormatVersion { V52, V47 };

struct CDirectoryValue {
    uint32_t FileCount = 0;
    std::string Name;  // up to 8 characters, to the first NUL
};

struct CIndexHeaderValue {
    // The signature field's 28 bytes to their first NUL ("Client UrlCache
    // MMF Ver 5.2"), and the version text after "Ver ".
    CField<std::string> Signature;
    CField<std::string> VersionText;
    EFormatVersion Version = EFormatVersion::V52;
    CField<uint32_t> FileSize;
    CField<uint32_t> FirstHashOffset;
    CField<uint32_t> BlockCount;       // 128-byte blocks of the record area
    CField<uint32_t> AllocatedBlocks;
    CField<uint64_t> CacheLimit, CacheSize, ExemptSize;  // bytes
    CField<uint32_t> DirectoryCount;
    // The entries the walk visits (see DirectoryEntriesToVisit); fewer than
    // DirectoryCount when the table is cut.
    std::vector<CDirectoryValue> Directories;
    bool TableCut = false;
};

// Reads every header field that lies in the image; a field outside it is
// marked, never raised.
CIndexHeaderValue ReadIndexHeader(const CImageView& view);

// The signature as the listing copies it: the text at offset 0 to its NUL,
// however long (a text that runs to the end of the image raises the access
// violation there).
void AppendListedSignature(const CImageView& view, std::string& out, size_t extra = 0);

// How many directory entries a walk visits and keeps: every entry the header
// counts when they all lie in the image; otherwise (cut set) only those that
// lie wholly before the first record and inside the image.
uint32_t DirectoryEntriesToVisit(const CImagePosition& header, bool& cut);

// What a record's directory index names.
enum class EDirectoryVerdict {
    NoDirectory,  // 0xFE, or a file without a directory table: the store folder itself
    Named,        // an entry of the table
    BeyondTable,  // an index at or beyond the header's DirectoryCount
    CutTable,     // an index the header counts, in the part of the table the file does not hold
};

// headerCount is the header's DirectoryCount, heldCount the entries the table holds.
EDirectoryVerdict DirectoryVerdictOf(uint8_t index, uint32_t headerCount, uint32_t heldCount);
const char* DirectoryVerdictText(EDirectoryVerdict verdict);
