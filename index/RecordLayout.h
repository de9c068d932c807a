#pragma once
// The fields of an index file beyond what the listing reads: the rest of the
// header, the allocation bitmap, the hash tables and every field of a URL,
// LEAK and REDR record. One named constant per field offset; all integers
// are little-endian.
#include <cstdint>

#include "index/IndexFormat.h"

// IndexHeader, beyond the listing's fields.
constexpr uint32_t HEADER_SIGNATURE_LENGTH = 28;      // NUL-terminated, "... Ver 5.2"
constexpr uint32_t HEADER_FILE_SIZE = 0x1C;
constexpr uint32_t HEADER_BLOCK_COUNT = 0x24;         // blocks of the record area
constexpr uint32_t HEADER_ALLOCATED_BLOCKS = 0x28;
constexpr uint32_t HEADER_BITMAP = 0x250;             // one bit a block, lowest bit first
constexpr uint32_t RECORD_AREA = 0x4000;              // block k lies at RECORD_AREA + 128 k
constexpr uint32_t BITMAP_BITS = (RECORD_AREA - HEADER_BITMAP) * 8;

// DirectoryEntry, beyond its name.
constexpr uint32_t DIRECTORY_FILE_COUNT = 0x00;

// HashTable ("HASH").
constexpr uint32_t HASH_BLOCK_COUNT = 0x04;
constexpr uint32_t HASH_NEXT_TABLE = 0x08;            // file offset, 0 for the last
constexpr uint32_t HASH_SEQUENCE = 0x0C;
constexpr uint32_t HASH_ENTRIES = 0x10;               // 8 bytes each, to the end of the table
constexpr uint32_t HASH_ENTRY_SIZE = 8;
constexpr uint32_t HASH_ENTRY_VALUE = 0x00;
constexpr uint32_t HASH_ENTRY_RECORD = 0x04;
constexpr uint32_t HASH_UNUSED_FILL = 0x0BADF00Du;
constexpr uint32_t HASH_UNUSED_FREED = 0xDEADBEEFu;
constexpr uint32_t HASH_FLAG_MASK = 0x0F;             // the value's low bits are flags
constexpr uint32_t HASH_FLAG_FREED = 0x1;
constexpr uint32_t HASH_FLAG_UNKNOWN = 0x3;

// UrlRecord ("URL " and "LEAK"), format 5.2, beyond the listing's fields.
constexpr uint32_t URL_SECONDARY_TIME = 0x08;         // FILETIME
constexpr uint32_t URL_PRIMARY_TIME = UrlRecord::ENTRY_TIME;  // FILETIME, the listing's entry time
constexpr uint32_t URL_EXPIRY = 0x18;                 // FAT date-time
constexpr uint32_t URL_CACHED_SIZE = 0x20;            // 8 bytes
constexpr uint32_t URL_FLAGS = 0x40;
constexpr uint32_t URL_HEADER_SIZE = 0x48;
constexpr uint32_t URL_LAST_CHECKED = 0x50;           // FAT date-time, UTC
constexpr uint32_t URL_HITS = 0x54;
constexpr uint32_t URL_FIXED_SIZE = 0x58;             // every fixed field lies before this
constexpr uint8_t DIRECTORY_NONE = UrlRecord::DIRECTORY_INDEX_STORE_FOLDER;  // no cache subdirectory

// FAT date-time values that hold no time.
constexpr uint32_t FAT_TIME_NONE = 0;
constexpr uint32_t FAT_TIME_NEVER = 0xFFFFFFFFu;
