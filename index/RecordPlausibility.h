#pragma once
// Whether bytes found outside any index file hold together as one record, and
// whether a file's first bytes are an index file's header. Carving has no
// header, directory table, hash table or bitmap to lean on, so a candidate is
// judged by its own fields only; every read goes through the bounded reader.
#include <cstddef>
#include <cstdint>

#include "index/ImageView.h"
#include "index/IndexFormat.h"

// The largest record a carve accepts, in blocks. Real records take a few
// blocks (a long URL and a long response header fit in well under 8 KiB);
// a count beyond this is taken for noise.
constexpr uint32_t CARVE_MAX_RECORD_BLOCKS = 256;
constexpr uint32_t CARVE_MAX_RECORD_BYTES = CARVE_MAX_RECORD_BLOCKS * BLOCK_SIZE;

// The text every index file begins with; the version follows it.
constexpr char INDEX_FILE_MAGIC[] = "Client UrlCache MMF Ver ";
constexpr size_t INDEX_FILE_MAGIC_LENGTH = sizeof INDEX_FILE_MAGIC - 1;

// True when the length bytes at data begin as an index file does.
bool HasIndexFileHeader(const uint8_t* data, size_t length);

// The first byte of each record signature a carve looks for ("URL ", "LEAK",
// "REDR"), so that a scan can skip most positions after one byte.
inline bool MayStartCarvedRecord(uint8_t first) { return first == 'U' || first == 'L' || first == 'R'; }

// Returns the record's length in blocks when the bytes at offset of the view
// are a "URL ", "LEAK" or "REDR" record that holds together, 0 otherwise:
//  - its block count is 1 to CARVE_MAX_RECORD_BLOCKS and fits in the view;
//  - read by the record readers the export uses, each text offset lies inside
//    the record's own blocks, and each text ends there; the location text is
//    printable and 4 bytes or longer (a LEAK record, which has none, needs
//    its file name);
//  - the two record times are zero or fall in 1970 to 2100.
// Never raises: a read outside the view is the answer 0.
uint32_t CarvedRecordBlocks(const CImageView& view, uint64_t offset);
