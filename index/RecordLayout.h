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
constexpr uint32_t HEADER_CACHE_LIMIT = 0x30;         // 8 bytes each: cache limit, size in use, exempt size
constexpr uint32_t HEADER_CACHE_SIZE = 0x38;
constexpr uint32_t HEADER_EXEMPT_SIZE = 0x40;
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
constexpr uint32_t HASH_FLAG_MASK = 0x0F;             // the value's lowest four bits tell freed entries
constexpr uint32_t HASH_FLAG_FREED = 0x1;
constexpr uint32_t HASH_FLAG_UNKNOWN = 0x3;
constexpr uint32_t HASH_FLAG_BITS = 0x1F;             // the five flag bits
constexpr uint32_t HASH_FLAG_LOCKED = 0x02;
constexpr uint32_t HASH_FLAG_REDIRECT = 0x04;
constexpr uint32_t HASH_FLAG_GROUP = 0x08;
constexpr uint32_t HASH_FLAG_LIST = 0x10;

// UrlRecord ("URL " and "LEAK"), format 5.2, beyond the listing's fields.
constexpr uint32_t URL_SECONDARY_TIME = 0x08;         // FILETIME
constexpr uint32_t URL_PRIMARY_TIME = UrlRecord::ENTRY_TIME;  // FILETIME, the listing's entry time
constexpr uint32_t URL_EXPIRY = 0x18;                 // FAT date-time
constexpr uint32_t URL_CACHED_SIZE = 0x20;            // 8 bytes
constexpr uint32_t URL_GROUP_OFFSET = 0x28;
constexpr uint32_t URL_EXEMPT_DELTA = 0x2C;           // seconds
constexpr uint32_t URL_VALUE_OFFSET = 0x30;           // of a 4-byte value, from the record
constexpr uint32_t URL_SYNC_COUNT = 0x39;             // one byte
constexpr uint32_t URL_LAYOUT = 0x3A;                 // one byte, and its copy at 0x3B
constexpr uint32_t URL_LAYOUT_COPY = 0x3B;
constexpr uint32_t URL_FLAGS = 0x40;
constexpr uint32_t URL_HEADER_SIZE = 0x48;
constexpr uint32_t URL_EXTENSION_OFFSET = 0x4C;
constexpr uint32_t URL_LAST_CHECKED = 0x50;           // FAT date-time, UTC
constexpr uint32_t URL_HITS = 0x54;
constexpr uint32_t URL_USE_COUNT = 0x58;
constexpr uint32_t URL_UNSETTLED_TIME = 0x5C;         // FAT date-time of unsettled meaning
constexpr uint32_t URL_FIXED_SIZE = 0x58;             // the fields the carve checks lie before this
constexpr uint32_t URL_TEXTS = 0x68;                  // where the texts begin, in both versions

// UrlRecord, format 4.7: 0x08, 0x10 and 0x20 as in 5.2, the rest moved.
constexpr uint32_t URL47_EXPIRY = 0x18;               // FILETIME
constexpr uint32_t URL47_URL_OFFSET = 0x38;
constexpr uint32_t URL47_DIRECTORY_INDEX = 0x3C;
constexpr uint32_t URL47_FILE_NAME_OFFSET = 0x40;
constexpr uint32_t URL47_FLAGS = 0x44;
constexpr uint32_t URL47_DATA_OFFSET = 0x48;
constexpr uint32_t URL47_DATA_SIZE = 0x4C;
constexpr uint32_t URL47_LAST_CHECKED = 0x54;
constexpr uint32_t URL47_HITS = 0x58;
constexpr uint32_t URL47_UNSETTLED_TIME = 0x60;

// LeakRecord ("LEAK"): only these fields hold what they say; the rest of
// the fixed part is uninitialised memory.
constexpr uint32_t LEAK_CACHED_SIZE = 0x20;           // 4 bytes
constexpr uint32_t LEAK_NEXT_LEAK = 0x2C;             // file offset of the next LEAK record
constexpr uint32_t LEAK_DIRECTORY_INDEX = 0x38;
constexpr uint32_t LEAK_FILE_NAME_OFFSET = 0x3C;
constexpr uint32_t LEAK_UNSETTLED_TIME = 0x5C;

// RedirRecord ("REDR").
constexpr uint32_t REDR_HASH_ENTRY_OFFSET = 0x08;     // a run-time remnant
constexpr uint32_t REDR_URL_HASH = 0x0C;
constexpr uint8_t DIRECTORY_NONE = UrlRecord::DIRECTORY_INDEX_STORE_FOLDER;  // no cache subdirectory
