#include "index/RecordPlausibility.h"

#include <cstring>

#include "Common/Src/SeException.h"
#include "index/IndexFormat.h"
#include "index/RecordLayout.h"

namespace {

constexpr uint32_t MIN_LOCATION_LENGTH = 4;

// FILETIMEs of 1995-01-01 and 2040-01-01, 00:00 UTC.
constexpr uint64_t FILETIME_PER_DAY = 864000000000ull;
constexpr uint64_t DAYS_1601_TO_1995 = 143905;
constexpr uint64_t DAYS_1601_TO_2040 = 160341;
constexpr uint64_t EARLIEST_TIME = DAYS_1601_TO_1995 * FILETIME_PER_DAY;
constexpr uint64_t LATEST_TIME = DAYS_1601_TO_2040 * FILETIME_PER_DAY;

bool PlausibleTime(uint64_t time) { return time == 0 || (time >= EARLIEST_TIME && time < LATEST_TIME); }

// Text bytes: printable ASCII, or 8-bit text of a code page; no controls.
bool IsTextByte(uint8_t c) { return (c >= 0x20 && c != 0x7F); }

// The length of the NUL-terminated text at field of a record of recordBytes,
// or -1 when it does not end inside the record or holds a control byte.
int64_t TextLength(const CImageView& view, uint64_t record, uint32_t recordBytes, uint32_t field) {
    if (field >= recordBytes) return -1;
    size_t room = recordBytes - field;
    view.Check(record + field, room);
    const uint8_t* text = view.GetData() + record + field;
    const void* end = memchr(text, 0, room);
    if (end == nullptr) return -1;
    size_t length = static_cast<const uint8_t*>(end) - text;
    for (size_t i = 0; i < length; ++i)
        if (!IsTextByte(text[i])) return -1;
    return static_cast<int64_t>(length);
}

bool PlausibleLocation(const CImageView& view, uint64_t record, uint32_t recordBytes, uint32_t field) {
    int64_t length = TextLength(view, record, recordBytes, field);
    if (length < MIN_LOCATION_LENGTH) return false;
    return view.GetData()[record + field] != ' ';
}

// A text offset of a URL record: 0 (none), or past the fixed part and inside.
bool PlausibleTextOffset(uint32_t offset, uint32_t recordBytes) {
    return offset == 0 || (offset >= URL_FIXED_SIZE && offset < recordBytes);
}

uint32_t CheckUrlRecord(const CImageView& view, uint64_t offset, uint32_t recordBytes) {
    if (recordBytes < URL_FIXED_SIZE) return 0;
    CImagePtr record(view, offset);
    if (!PlausibleTime(record.ReadU64(UrlRecord::ENTRY_TIME)) || !PlausibleTime(record.ReadU64(URL_SECONDARY_TIME))) return 0;

    uint32_t urlOffset = record.ReadU32(UrlRecord::URL_OFFSET);
    if (urlOffset < URL_FIXED_SIZE || !PlausibleLocation(view, offset, recordBytes, urlOffset)) return 0;

    uint32_t fileNameOffset = record.ReadU32(UrlRecord::FILE_NAME_OFFSET);
    if (!PlausibleTextOffset(fileNameOffset, recordBytes)) return 0;
    if (fileNameOffset != 0 && TextLength(view, offset, recordBytes, fileNameOffset) < 0) return 0;

    // The header data may be binary (history keeps its own there), so only
    // its extent is checked.
    uint32_t headerOffset = record.ReadU32(UrlRecord::HEADER_OFFSET);
    uint32_t headerSize = record.ReadU32(URL_HEADER_SIZE);
    if (!PlausibleTextOffset(headerOffset, recordBytes)) return 0;
    if (headerOffset != 0 && headerSize > recordBytes - headerOffset) return 0;
    return recordBytes / BLOCK_SIZE;
}

}  // namespace

bool HasIndexFileHeader(const uint8_t* data, size_t length) {
    return length >= INDEX_FILE_MAGIC_LENGTH && memcmp(data, INDEX_FILE_MAGIC, INDEX_FILE_MAGIC_LENGTH) == 0;
}

uint32_t CarvedRecordBlocks(const CImageView& view, uint64_t offset) {
    if (!view.Contains(offset, RecordHeader::SIZE)) return 0;
    try {
        CImagePtr record(view, offset);
        uint32_t signature = record.ReadU32(RecordHeader::SIGNATURE);
        if (signature != RECORD_URL && signature != RECORD_LEAK && signature != RECORD_REDR) return 0;
        uint32_t blocks = record.ReadU32(RecordHeader::BLOCK_COUNT);
        if (blocks == 0 || blocks > CARVE_MAX_RECORD_BLOCKS) return 0;
        uint32_t recordBytes = blocks * BLOCK_SIZE;
        if (!view.Contains(offset, recordBytes)) return 0;
        if (signature == RECORD_REDR) return PlausibleLocation(view, offset, recordBytes, RedirRecord::URL) ? blocks : 0;
        return CheckUrlRecord(view, offset, recordBytes);
    } catch (CStdSeException* fault) {
        // Every read above is inside the checked extent; should one not be,
        // the candidate is refused rather than trusted.
        delete fault;
        return 0;
    }
}
