/*
 * Reads one record into a CRecordValue that owns its texts and carries a damage mark for each
 * field that went wrong. ReadRecordInto clears the value, picks the layout table by signature and
 * version, and reads the fixed part. Only then can it follow the offsets found there to the texts
 * and judge the times and the LEAK link. OwnBlocks supplies text bounds to callers that know
 * nothing but the record itself.
 */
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

// Every fixed field the layout holds, in the order of the 5.2 layout.
// A template on the layout, so that each place is a constant and a field
// the layout lacks costs nothing.
template <const CRecordLayout& layout>
inline void ReadFixedPart(CRecordFields& reader, CRecordValue& record) {
    reader.NumberAt(layout.SecondTime, record.SecondTime);
    reader.NumberAt(layout.FirstTime, record.FirstTime);
    // Expiry is a 64-bit field in both versions. Without the explicit width, the 4-byte expiry of
    // 5.2 at 0x18 would take the bytes at 0x1C as its upper half. The cached size of a LEAK record
    // needs its width for the same reason.
    reader.NumberAt(layout.Expiry, record.Expiry, layout.ExpiryWidth);
    record.ExpiryIsFileTime = layout.ExpiryIsFileTime;
    reader.NumberAt(layout.CachedSize, record.CachedSize, layout.CachedSizeWidth);
    reader.NumberAt(layout.GroupOffset, record.GroupOffset);
    reader.NumberAt(layout.ExemptDelta, record.ExemptDelta);
    reader.NumberAt(layout.ValueOffset, record.ValueOffset);
    reader.NumberAt(layout.NextLeakOffset, record.NextLeakOffset);
    reader.NumberAt(layout.LocationOffset, record.LocationOffset);
    reader.NumberAt(layout.DirectoryIndex, record.DirectoryIndex);
    reader.NumberAt(layout.SyncCount, record.SyncCount);
    reader.NumberAt(layout.LayoutByte, record.LayoutByte);
    reader.NumberAt(layout.LayoutCopy, record.LayoutCopy);
    reader.NumberAt(layout.FileNameOffset, record.FileNameOffset);
    reader.NumberAt(layout.Flags, record.Flags);
    reader.NumberAt(layout.DataOffset, record.DataOffset);
    reader.NumberAt(layout.DataSize, record.DataSize);
    reader.NumberAt(layout.ExtensionOffset, record.ExtensionOffset);
    reader.NumberAt(layout.LastChecked, record.LastChecked);
    reader.NumberAt(layout.Hits, record.Hits);
    reader.NumberAt(layout.UseCount, record.UseCount);
    reader.NumberAt(layout.UnsettledTime, record.UnsettledTime);
    reader.NumberAt(layout.HashEntryOffset, record.HashEntryOffset);
    reader.NumberAt(layout.UrlHash, record.UrlHash);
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
    // A field added to a record must be set back here too.
    static_assert(sizeof(void*) != 8 || sizeof(CRecordValue) == 416, "set the new field back below");
    // A reused value must be reset in full, because the reader leaves a field alone when the
    // layout lacks it or a text's offset is 0. Otherwise a REDR record read after a URL record
    // would still show that record's hits and file name.
    value.Kind = ERecordKind::Url;
    value.Signature = 0;
    value.Offset = 0;
    value.Version = EFormatVersion::V52;
    value.Blocks.SetUnread();
    value.SecondTime.SetUnread();
    value.FirstTime.SetUnread();
    value.Expiry.SetUnread();
    value.ExpiryIsFileTime = false;
    value.CachedSize.SetUnread();
    value.GroupOffset.SetUnread();
    value.ExemptDelta.SetUnread();
    value.ValueOffset.SetUnread();
    value.LocationOffset.SetUnread();
    value.DirectoryIndex.SetUnread();
    value.SyncCount.SetUnread();
    value.LayoutByte.SetUnread();
    value.LayoutCopy.SetUnread();
    value.FileNameOffset.SetUnread();
    value.Flags.SetUnread();
    value.DataOffset.SetUnread();
    value.DataSize.SetUnread();
    value.ExtensionOffset.SetUnread();
    value.LastChecked.SetUnread();
    value.Hits.SetUnread();
    value.UseCount.SetUnread();
    value.UnsettledTime.SetUnread();
    value.NextLeakOffset.SetUnread();
    value.HashEntryOffset.SetUnread();
    value.UrlHash.SetUnread();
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
    // The signature selects the layout, so these two reads come before the reader exists and do
    // not go through its marking.
    record.Signature = view.ReadU32(offset + RecordHeader::SIGNATURE);
    record.Blocks.Set(view.ReadU32(offset + RecordHeader::BLOCK_COUNT));
    const CRecordLayout& layout = LayoutOf(record.Signature, version);
    record.Kind = layout.Kind;
    CRecordFields reader(view, offset, layout, bounds);
    // Comparing addresses turns the layout chosen at run time into a template argument. This works
    // because LayoutOf returns a reference to one of these four tables; a further table needs its
    // own branch, or it would be read as REDR.
    if (&layout == &URL52_LAYOUT)
        ReadFixedPart<URL52_LAYOUT>(reader, record);
    else if (&layout == &URL47_LAYOUT)
        ReadFixedPart<URL47_LAYOUT>(reader, record);
    else if (&layout == &LEAK_LAYOUT)
        ReadFixedPart<LEAK_LAYOUT>(reader, record);
    else
        ReadFixedPart<REDR_LAYOUT>(reader, record);
    // The REDR location sits at a fixed place with no offset field; a URL record's location is
    // read below through LocationOffset.
    if (layout.LocationText != NO_FIELD) reader.TextAt(offset + layout.LocationText, record.Location);
    if (record.Kind == ERecordKind::Leak) JudgeLeakLink(view, record.NextLeakOffset);
    reader.Text(record.ExtensionOffset, record.Extension);
    if (record.Kind == ERecordKind::Url) {
        reader.Text(record.LocationOffset, record.Location);
        // Data that overruns its bounds is kept up to them and marked. With bounds ending at
        // 0x5100 inside the file and no live record there, 0x60 bytes starting at 0x50C0 are cut
        // to 0x40 and marked RunsOutOfRecord.
        reader.Bytes(record.DataOffset, record.DataSize, record.Data);
        JudgeFileTime(record.FirstTime);
        JudgeFileTime(record.SecondTime);
        if (record.ExpiryIsFileTime) {
            // A value that stands for "never" is exempt from the range test and stays unmarked.
            if (!IsNeverFileTime(record.Expiry.Value)) JudgeFileTime(record.Expiry);
        } else if (record.Expiry.Present) {
            // The 5.2 expiry was read 4 bytes wide, so the cast loses nothing. Only the verdict is
            // copied back, leaving the value for the damage report. An absent expiry must not get
            // here, since Set would make it count as read.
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
    // NumberAt alone sets this flag, so a cut text or data does not count as a cut fixed part.
    record.FixedPartCut = reader.FixedPartCut;
}
