#include "index/RecordReaders.h"

#include <cstring>

#include "index/IndexFormat.h"
#include "index/RecordLayout.h"
#include "index/RecordTimes.h"

bool IsReadableRecord(uint32_t signature) {
    return signature == RECORD_URL || signature == RECORD_LEAK || signature == RECORD_REDR;
}

// Without a NUL, find gives npos and the whole data is returned. The view points into Data.Value,
// so it must not be used after the value is read into again or destroyed.
std::string_view CRecordValue::DataText() const {
    std::string_view data(Data.Value);
    return data.substr(0, data.find('\0'));
}

// A header outside the view or a count of 0 is taken as one block, so End lies past offset. A
// record at 0x5000 with 3 blocks ends at 0x5180. The count is widened before multiplying, as
// 0x02000000 blocks of 128 bytes would wrap to 0 in 32 bits. End may pass the file's end: TextEnd
// clips it, and CutDamage needs the unclipped value to report OutsideFile.
CRecordBounds OwnBlocks(const CImageView& view, uint64_t offset) {
    uint32_t blocks = view.Contains(offset, RecordHeader::SIZE) ? view.ReadU32(offset + RecordHeader::BLOCK_COUNT) : 1;
    CRecordBounds bounds;
    bounds.End = offset + static_cast<uint64_t>(blocks != 0 ? blocks : 1) * BLOCK_SIZE;
    return bounds;
}

// The version matters for URL records alone. Any signature other than REDR and LEAK gets a URL
// layout, so an unknown one has to be turned away beforehand with IsReadableRecord.
const CRecordLayout& LayoutOf(uint32_t signature, EFormatVersion version) {
    if (signature == RECORD_REDR) return REDR_LAYOUT;
    if (signature == RECORD_LEAK) return LEAK_LAYOUT;
    return version == EFormatVersion::V47 ? URL47_LAYOUT : URL52_LAYOUT;
}

namespace {

// A time field judged: kept, and marked when it lies outside 1970 to 2100.
void JudgeFileTime(CField<uint64_t>& time) {
    if (time.Present && !IsPlausibleFileTime(time.Value)) time.Mark(EFieldDamage::ImplausibleTime);
}

// A FAT date-time whose fields are no date is not shown as a time: its
// value stays for the damage report.
void JudgeFatTime(CField<uint32_t>& time) {
    // An unread field keeps the damage it already has, such as OutsideFile.
    if (!time.Present) return;
    EFieldDamage damage = FatTimeDamage(time.Value);
    if (damage == EFieldDamage::None) return;
    time.Mark(damage);
    if (damage == EFieldDamage::NotADate) time.Present = false;
}

// Every fixed field the layout holds, in the table's order. A template on
// the layout, so that each place and width is a constant and a field the
// layout lacks costs nothing.
template <const CRecordLayout& layout>
inline void ReadFixedPart(CRecordFields& reader, CRecordValue& record) {
    record.ExpiryIsFileTime = layout.ExpiryIsFileTime;
#define BW_READ_FIELD(member, ...) reader.NumberAt(layout.member, record.member, layout.member##Width);
    BW_RECORD_FIELDS(BW_READ_FIELD)
#undef BW_READ_FIELD
}

// The LEAK chain's link names a block of the file, or nothing (0); any
// other value is what was in memory.
void JudgeLeakLink(const CImageView& view, CField<uint32_t>& next) {
    // Only alignment and extent are tested: 0x5080 can pass, 0x5084 cannot, being no multiple of
    // 128. Whether a LEAK record lies at the target is not looked at.
    if (next.Present && next.Value != 0 &&
        (next.Value % BLOCK_SIZE != 0 || !view.Contains(next.Value, RecordHeader::SIZE))) {
        next.Present = false;
        next.Mark(EFieldDamage::Fill);
    }
}

}  // namespace

namespace {

// Declared inline so that the read of every record takes it in place.
inline void ClearValue(CRecordValue& value) {
    value.Kind = ERecordKind::Url;
    value.Signature = 0;
    value.Offset = 0;
    value.Version = EFormatVersion::V52;
    value.Blocks.SetUnread();
    value.ExpiryIsFileTime = false;
#define BW_CLEAR_FIELD(member, ...) value.member.SetUnread();
    BW_RECORD_FIELDS(BW_CLEAR_FIELD)
#undef BW_CLEAR_FIELD
    value.Location.SetUnread();
    value.FileName.SetUnread();
    value.Extension.SetUnread();
    value.Data.SetUnread();
    value.FixedPartCut = false;
}

}  // namespace

void SetUnread(CRecordValue& value) { ClearValue(value); }

// Each call builds new strings; a loop over many records can keep one value and call
// ReadRecordInto instead.
CRecordValue ReadRecord(const CImageView& view, uint64_t offset, EFormatVersion version, const CRecordBounds& bounds) {
    CRecordValue record;
    ReadRecordInto(view, offset, version, bounds, record);
    return record;
}

void ReadRecordInto(const CImageView& view, uint64_t offset, EFormatVersion version, const CRecordBounds& bounds,
                    CRecordValue& record) {
    ClearValue(record);
    record.Offset = offset;
    record.Version = version;
    record.Signature = view.ReadU32(offset + RecordHeader::SIGNATURE);
    record.Blocks.Set(view.ReadU32(offset + RecordHeader::BLOCK_COUNT));
    const CRecordLayout& layout = LayoutOf(record.Signature, version);
    record.Kind = layout.Kind;
    CRecordFields reader(view, offset, layout, bounds);
    if (&layout == &URL52_LAYOUT)
        ReadFixedPart<URL52_LAYOUT>(reader, record);
    else if (&layout == &URL47_LAYOUT)
        ReadFixedPart<URL47_LAYOUT>(reader, record);
    else if (&layout == &LEAK_LAYOUT)
        ReadFixedPart<LEAK_LAYOUT>(reader, record);
    else
        ReadFixedPart<REDR_LAYOUT>(reader, record);
    if (layout.LocationText != NO_FIELD) reader.TextAt(offset + layout.LocationText, record.Location);
    if (record.Kind == ERecordKind::Leak) JudgeLeakLink(view, record.NextLeakOffset);
    reader.Text(record.ExtensionOffset, record.Extension);
    if (record.Kind == ERecordKind::Url) {
        reader.Text(record.LocationOffset, record.Location);
        reader.Bytes(record.DataOffset, record.DataSize, record.Data);
        JudgeFileTime(record.PrimaryTime);
        JudgeFileTime(record.SecondaryTime);
        if (record.ExpiryIsFileTime) {
            if (!IsNeverFileTime(record.Expiry.Value)) JudgeFileTime(record.Expiry);
        } else if (record.Expiry.Present) {
            CField<uint32_t> fat;
            fat.Set(static_cast<uint32_t>(record.Expiry.Value));
            JudgeFatTime(fat);
            record.Expiry.Present = fat.Present;
            record.Expiry.Damage = fat.Damage;
        }
        JudgeFatTime(record.LastChecked);
    }
    if (record.Kind != ERecordKind::Redirect) {
        reader.Text(record.FileNameOffset, record.FileName);
        JudgeFatTime(record.UnsettledTime);
    }
    record.FixedPartCut = reader.FixedPartCut;
}
