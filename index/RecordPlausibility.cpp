#include "index/RecordPlausibility.h"

#include <cstring>

#include "index/IndexFormat.h"
#include "index/RecordLayout.h"
#include "index/RecordReaders.h"

namespace {

constexpr uint32_t MIN_LOCATION_LENGTH = 4;

// Text bytes: printable ASCII, or 8-bit text of a code page; no controls.
bool IsTextByte(uint8_t c) { return (c >= 0x20 && c != 0x7F); }

// A text the reader read whole inside the record, without control bytes.
bool PlausibleText(const CField<std::string>& text) {
    if (!text.IsWhole()) return false;
    for (char c : text.Value)
        if (!IsTextByte(static_cast<uint8_t>(c))) return false;
    return true;
}

bool PlausibleLocation(const CField<std::string>& location) {
    return PlausibleText(location) && location.Value.size() >= MIN_LOCATION_LENGTH && location.Value[0] != ' ';
}

// A text offset of a URL record: 0 (none), or past the fixed part and inside.
bool PlausibleTextOffset(const CField<uint32_t>& offset, uint32_t recordBytes) {
    return offset.Present && (offset.Value == 0 || (offset.Value >= URL_FIXED_SIZE && offset.Value < recordBytes));
}

bool PlausibleUrlRecord(const CRecordValue& record, uint32_t recordBytes) {
    // Times from 1970 (or zero) to 2100: a server may well give 1970 as a modification time.
    if (record.PrimaryTime.Damage != EFieldDamage::None || record.SecondaryTime.Damage != EFieldDamage::None) return false;
    if (!PlausibleTextOffset(record.LocationOffset, recordBytes) || record.LocationOffset.Value == 0 ||
        !PlausibleLocation(record.Location))
        return false;
    if (!PlausibleTextOffset(record.FileNameOffset, recordBytes)) return false;
    if (record.FileNameOffset.Value != 0 && !PlausibleText(record.FileName)) return false;
    // The data may be binary (history keeps its own there), so only its
    // extent is checked.
    if (!PlausibleTextOffset(record.DataOffset, recordBytes)) return false;
    return record.DataOffset.Value == 0 || record.DataSize.Value == 0 || record.Data.IsWhole();
}

// A LEAK record holds little besides fill: its file name must be there.
bool PlausibleLeakRecord(const CRecordValue& record, uint32_t recordBytes) {
    return PlausibleTextOffset(record.FileNameOffset, recordBytes) && record.FileNameOffset.Value != 0 &&
           PlausibleText(record.FileName) && !record.FileName.Value.empty();
}

}  // namespace

bool HasIndexFileHeader(const uint8_t* data, size_t length) {
    return length >= INDEX_FILE_MAGIC_LENGTH && memcmp(data, INDEX_FILE_MAGIC, INDEX_FILE_MAGIC_LENGTH) == 0;
}

uint32_t CarvedRecordBlocks(const CImageView& view, uint64_t offset) {
    if (!view.Contains(offset, RecordHeader::SIZE)) return 0;
    uint32_t signature = view.ReadU32(offset + RecordHeader::SIGNATURE);
    if (!IsReadableRecord(signature)) return 0;
    uint32_t blocks = view.ReadU32(offset + RecordHeader::BLOCK_COUNT);
    if (blocks == 0 || blocks > CARVE_MAX_RECORD_BLOCKS) return 0;
    uint32_t recordBytes = blocks * BLOCK_SIZE;
    if (!view.Contains(offset, recordBytes)) return 0;
    // Read as the export reads it, its texts bounded by its own blocks; no
    // header tells the version, and 5.2 is the one in use.
    CRecordValue record = ReadRecord(view, offset, EFormatVersion::V52, OwnBlocks(view, offset));
    if (record.FixedPartCut) return 0;
    bool plausible = record.Kind == ERecordKind::Redirect ? PlausibleLocation(record.Location)
                     : record.Kind == ERecordKind::Leak   ? PlausibleLeakRecord(record, recordBytes)
                                                          : PlausibleUrlRecord(record, recordBytes);
    return plausible ? blocks : 0;
}
