#pragma once
// Every field of one "URL ", "LEAK" or "REDR" record, read through the image
// view. The texts are views into the image, which must outlive them.
#include <cstdint>
#include <string_view>

#include "index/ImageView.h"

// A text of a record that could not be read (bits of CRecordFields::TextFaults).
constexpr uint32_t TEXT_FAULT_URL = 0x1;
constexpr uint32_t TEXT_FAULT_FILE_NAME = 0x2;
constexpr uint32_t TEXT_FAULT_HEADERS = 0x4;

struct CRecordFields {
    uint32_t Signature = 0;
    uint32_t Blocks = 0;
    // URL and LEAK only.
    uint64_t PrimaryTime = 0;    // at 0x10
    uint64_t SecondaryTime = 0;  // at 0x08
    uint32_t Expiry = 0;         // FAT date-time
    uint32_t LastChecked = 0;    // FAT date-time
    uint64_t CachedSize = 0;
    uint32_t UrlOffset = 0;
    uint32_t FileNameOffset = 0;
    uint32_t HeaderOffset = 0;
    uint32_t HeaderSize = 0;
    uint32_t Flags = 0;
    uint32_t Hits = 0;
    uint8_t DirectoryIndex = 0;
    std::string_view Url;
    std::string_view FileName;
    std::string_view Headers;  // the data at HeaderOffset, cut at its first NUL
    // Texts whose offset lies outside the image, or that run off its end.
    uint32_t TextFaults = 0;
};

// True for the signatures whose records are exported.
bool IsExportedRecord(uint32_t signature);

// Reads the record at the given position. The fixed fields must lie in the
// image (otherwise this raises the access violation, like every read outside
// it); a text that cannot be read is left empty and marked in TextFaults.
CRecordFields ReadRecordFields(const CImagePtr& record);

// The NUL-terminated text at offset, if it lies wholly in the image.
bool ReadTextAt(const CImageView& view, uint64_t offset, std::string_view& text);
