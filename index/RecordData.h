#pragma once
// The record data of history and download records, decoded from the bytes a
// record reader copied: the history data entries (page title, favicon URL,
// file URL, ...) and the download record of an "iedownload:" entry. UTF-16
// texts come out as UTF-8.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index/FieldValue.h"

// History data: a list of entries, each a 2-byte size (of the whole entry),
// a 1-byte entry type, a 1-byte value type and the value; size 0 ends it.
namespace HistoryData {
constexpr uint32_t ENTRY_HEADER = 4;
constexpr uint8_t VALUE_NONE = 0x00;
constexpr uint8_t VALUE_INT32 = 0x03;
constexpr uint8_t VALUE_TEXT8 = 0x1E;   // 8-bit text with a NUL
constexpr uint8_t VALUE_TEXT16 = 0x1F;  // UTF-16LE text with a NUL
constexpr uint8_t VALUE_FILETIME = 0x40;
constexpr uint8_t ENTRY_FLAGS = 0x02;   // flags of unknown meaning
constexpr uint8_t ENTRY_PAGE_TITLE = 0x10;
constexpr uint8_t ENTRY_FAVICON_URL = 0x15;
constexpr uint8_t ENTRY_FILE_URL = 0x16;
}  // namespace HistoryData

struct CHistoryDataEntry {
    uint8_t EntryType = 0;
    uint8_t ValueType = 0;
    std::string Value;  // the value's bytes as stored (UTF-16 texts still UTF-16)
};

struct CHistoryData {
    std::vector<CHistoryDataEntry> Entries;
    // The list runs off the data without its end entry, or an entry's size
    // is shorter than its header or longer than what is left.
    EFieldDamage Damage = EFieldDamage::None;
};

CHistoryData ReadHistoryData(std::string_view data);

// The entry's value as text: UTF-16 and 8-bit texts to their NUL (UTF-16 as
// UTF-8), integers in decimal, FILETIMEs as their number; other values as hex.
// textIsUtf8 tells whether the text is UTF-8 (false: the file's code page).
std::string HistoryValueText(const CHistoryDataEntry& entry, bool& textIsUtf8);

// UTF-16LE to its first NUL, as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes);

// A download record ("iedownload:{GUID}"): after a fixed part of 312 bytes,
// UTF-16LE texts.
namespace DownloadData {
constexpr uint32_t STATUS = 4;
constexpr uint32_t START_TIME = 36;     // FILETIME
constexpr uint32_t TOTAL_SIZE = 72;     // 8 bytes
constexpr uint32_t TEXT_FLAGS = 120;    // which optional texts follow
constexpr uint32_t FIXED_SIZE = 312;
constexpr uint32_t HAS_PUBLISHER = 0x08;
constexpr uint32_t HAS_REFERRER = 0x10;
constexpr uint32_t STATUS_PAUSED = 0x03;
constexpr uint32_t STATUS_INTERRUPTED = 0x06;
constexpr uint32_t STATUS_COMPLETE = 0x0B;
}  // namespace DownloadData

struct CDownloadRecord {
    CField<uint32_t> Status;
    CField<uint64_t> StartTime;
    CField<uint64_t> TotalSize;
    CField<std::string> Publisher;  // UTF-8
    CField<std::string> Referrer;   // the page the download started from
    CField<std::string> Url;
    CField<std::string> Destination;
};

// True for a location that names a download record.
bool IsDownloadLocation(std::string_view location);
CDownloadRecord ReadDownloadRecord(std::string_view data);
// "complete", "interrupted", "paused", or "" for another value.
const char* DownloadStatusName(uint32_t status);
