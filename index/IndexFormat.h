#pragma once
// The layout of an index file ("Client UrlCache MMF") as far as the listing
// reads it, one group per on-disk structure, every field named by its offset
// from the structure's first byte. All integers are little-endian.
#include <cstddef>
#include <cstdint>

// The one type of a field's offset within its structure.
using CFieldOffset = uint32_t;

constexpr uint32_t BLOCK_SIZE = 128;

// Record signatures, read as one little-endian 32-bit value.
constexpr uint32_t RECORD_URL = 0x204C5255u;   // "URL "
constexpr uint32_t RECORD_REDR = 0x52444552u;  // "REDR"
constexpr uint32_t RECORD_LEAK = 0x4B41454Cu;  // "LEAK"
constexpr uint32_t RECORD_HASH = 0x48534148u;  // "HASH"
constexpr uint32_t FILL_MARKER = 0x0BADF00Du;  // a block that holds no record

// IndexHeader, at offset 0 of the file.
namespace IndexHeader {
constexpr CFieldOffset SIGNATURE = 0x00;          // NUL-terminated text
// A file is an index file when its signature begins with these four bytes.
constexpr char SIGNATURE_TEST[] = "Clie";
constexpr size_t SIGNATURE_TEST_LENGTH = 4;
constexpr CFieldOffset FIRST_HASH_OFFSET = 0x20;  // first block of the record walk
constexpr CFieldOffset DIRECTORY_COUNT = 0x48;
constexpr CFieldOffset DIRECTORIES = 0x4C;        // DirectoryCount entries
}  // namespace IndexHeader

// DirectoryEntry, one of the header's table.
namespace DirectoryEntry {
constexpr uint32_t SIZE = 12;
constexpr CFieldOffset NAME = 0x04;               // 8 characters, NUL-padded
constexpr size_t NAME_LENGTH = 8;
}  // namespace DirectoryEntry

// RecordHeader, the first 8 bytes of every record.
namespace RecordHeader {
constexpr CFieldOffset SIGNATURE = 0x00;
constexpr CFieldOffset BLOCK_COUNT = 0x04;
constexpr uint32_t SIZE = 8;
}  // namespace RecordHeader

// UrlRecord ("URL " and "LEAK"); text offsets count from the record's first byte.
namespace UrlRecord {
constexpr CFieldOffset ENTRY_TIME = 0x10;         // FILETIME, low half first
constexpr CFieldOffset URL_OFFSET = 0x34;
constexpr CFieldOffset DIRECTORY_INDEX = 0x38;    // one byte
constexpr CFieldOffset FILE_NAME_OFFSET = 0x3C;   // 0: no local file
constexpr CFieldOffset HEADER_OFFSET = 0x44;
// The directory index of a copy kept in the store folder itself, outside
// the cache directories.
constexpr uint8_t DIRECTORY_INDEX_STORE_FOLDER = 0xFE;
}  // namespace UrlRecord

// RedirRecord ("REDR").
namespace RedirRecord {
constexpr CFieldOffset URL = 0x10;                // NUL-terminated text
}  // namespace RedirRecord
