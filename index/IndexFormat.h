#pragma once
// The layout of an index file ("Client UrlCache MMF") as far as the program
// reads it. Every field is named by its offset; all integers are little-endian.
#include <cstdint>

constexpr uint32_t BLOCK_SIZE = 128;

// A file is an index file when its first four bytes are these.
constexpr char HEADER_TEST[4] = {'C', 'l', 'i', 'e'};

// Record signatures, read as one little-endian 32-bit value.
constexpr uint32_t RECORD_URL = 0x204C5255u;   // "URL "
constexpr uint32_t RECORD_REDR = 0x52444552u;  // "REDR"
constexpr uint32_t RECORD_LEAK = 0x4B41454Cu;  // "LEAK"
constexpr uint32_t RECORD_HASH = 0x48534148u;  // "HASH"
constexpr uint32_t FILL_MARKER = 0x0BADF00Du;  // a block that holds no record

// IndexHeader, at offset 0 of the file.
constexpr uint32_t HEADER_SIGNATURE = 0x00;          // NUL-terminated text
constexpr uint32_t HEADER_FIRST_HASH_OFFSET = 0x20;  // first block of the record walk
constexpr uint32_t HEADER_DIRECTORY_COUNT = 0x48;
constexpr uint32_t HEADER_DIRECTORIES = 0x4C;        // DirectoryCount entries

// DirectoryEntry, 12 bytes.
constexpr uint32_t DIRECTORY_ENTRY_SIZE = 12;
constexpr uint32_t DIRECTORY_NAME = 0x04;            // 8 characters, NUL-padded
constexpr uint32_t DIRECTORY_NAME_LENGTH = 8;

// RecordHeader, the first 8 bytes of every record.
constexpr uint32_t RECORD_SIGNATURE = 0x00;
constexpr uint32_t RECORD_BLOCK_COUNT = 0x04;
constexpr uint32_t RECORD_HEADER_SIZE = 8;

// UrlRecord ("URL " and "LEAK"); text offsets count from the record's first byte.
constexpr uint32_t URL_ENTRY_TIME = 0x10;            // FILETIME, low half first
constexpr uint32_t URL_URL_OFFSET = 0x34;
constexpr uint32_t URL_DIRECTORY_INDEX = 0x38;       // one byte
constexpr uint8_t DIRECTORY_INDEX_STORE_FOLDER = 0xFE;  // kept outside the cache directories
constexpr uint32_t URL_FILE_NAME_OFFSET = 0x3C;
constexpr uint32_t URL_HEADER_OFFSET = 0x44;

// RedirRecord ("REDR").
constexpr uint32_t REDR_URL = 0x10;                  // NUL-terminated text
