#include "index/RecordReaders.h"

#include <cstring>

#include "index/IndexFormat.h"
#include "index/RecordLayout.h"
#include "index/RecordTimes.h"

bool IsReadableRecord(uint32_t signature) {
    return signature == RECORD_URL || signature == RECORD_LEAK || signature == RECORD_REDR;
}

std::string_view CRecordValue::DataText() const {
    std::string_view data(Data.Value);
    return data.substr(0, data.find('\0'));
}

CRecordBounds OwnBlocks(const CImageView& view, uint64_t offset) {
    uint32_t blocks = view.Contains(offset, RecordHeader::SIZE) ? view.ReadU32(offset + RecordHeader::BLOCK_COUNT) : 1;
    CRecordBounds bounds;
    bounds.End = offset + static_cast<uint64_t>(blocks != 0 ? blocks : 1) * BLOCK_SIZE;
    return bounds;
}

const CRecordLayout& LayoutOf(uint32_t signature, EFormatVersion version) {
    if (signature == RECORD_REDR) return REDR_LAYOUT;
    if (signature == RECORD_LEAK) return LEAK_LAYOUT;
    return version == EFormatVersion::V47 ? URL47_LAYOUT : URL52_LAYOUT;
}

CTextView CRecordFields::Text(const CField<uint32_t>& offset) const {
    CTextView out;
    if (!offset.Present) {
        out.Damage = offset.Damage;
        return out;
    }
    if (offset.Value != 0) out = TextAt(Offset + offset.Value);
    return out;
}

uint64_t CRecordFields::TextEnd() const {
    uint64_t fileEnd = View.GetLength();
    return Bounds.End < fileEnd ? Bounds.End : fileEnd;
}

EFieldDamage CRecordFields::CutDamage() const {
    // What a text meets at its end: the live record over it, the file's end, or its own end.
    uint64_t fileEnd = View.GetLength();
    if (Bounds.EndIsLiveRecord && Bounds.End <= fileEnd) return EFieldDamage::RunsIntoLiveRecord;
    if (Bounds.End > fileEnd) return EFieldDamage::OutsideFile;
    return EFieldDamage::RunsOutOfRecord;
}

CTextView CRecordFields::TextAt(uint64_t at) const {
    CTextView out;
    uint64_t end = TextEnd();
    if (!Starts(at, end, out)) return out;
    out.Text = reinterpret_cast<const char*>(View.GetData()) + at;
    out.Present = true;
    size_t room = static_cast<size_t>(end - at);
    const void* nul = room > 0 ? memchr(out.Text, 0, room) : nullptr;
    if (nul != nullptr) {
        out.Length = static_cast<size_t>(static_cast<const char*>(nul) - out.Text);
        return out;
    }
    out.Length = room;
    out.Damage = CutDamage();
    return out;
}

CTextView CRecordFields::Bytes(const CField<uint32_t>& offset, const CField<uint32_t>& size) const {
    CTextView out;
    if (!offset.Present || !size.Present) {
        out.Damage = offset.Present ? size.Damage : offset.Damage;
        return out;
    }
    if (offset.Value == 0 || size.Value == 0) return out;
    uint64_t at = Offset + offset.Value;
    uint64_t end = TextEnd();
    if (!Starts(at, end, out)) return out;
    out.Text = reinterpret_cast<const char*>(View.GetData()) + at;
    out.Present = true;
    uint64_t room = end - at;
    if (size.Value <= room) {
        out.Length = size.Value;
        return out;
    }
    out.Length = static_cast<size_t>(room);
    out.Damage = CutDamage();
    return out;
}

bool CRecordFields::Starts(uint64_t at, uint64_t end, CTextView& out) const {
    if (at < end) return true;
    out.Damage = at >= View.GetLength() ? EFieldDamage::OutsideFile : EFieldDamage::OutsideRecord;
    return false;
}

namespace {

// An owned copy of a text view; the string keeps its room.
void Keep(const CTextView& text, CField<std::string>& out) {
    if (text.Present) {
        out.Value.assign(text.Text, text.Length);
        out.Present = true;
    }
    if (text.Damage != EFieldDamage::None) out.Mark(text.Damage);
}

// A time field judged: kept, and marked when it lies outside 1970 to 2100.
void JudgeFileTime(CField<uint64_t>& time) {
    if (time.Present && !IsPlausibleFileTime(time.Value)) time.Mark(EFieldDamage::ImplausibleTime);
}

// A FAT date-time whose fields are no date is not shown as a time: its
// value stays for the damage report.
void JudgeFatTime(CField<uint32_t>& time) {
    if (!time.Present) return;
    EFieldDamage damage = FatTimeDamage(time.Value);
    if (damage == EFieldDamage::None) return;
    time.Mark(damage);
    if (damage == EFieldDamage::NotADate) time.Present = false;
}

// Every fixed field the layout holds, in the order of the 5.2 layout.
void ReadFixedPart(CRecordFields& reader, CRecordValue& record) {
    const CRecordLayout& layout = reader.GetLayout();
    reader.Number(&CRecordLayout::SecondTime, record.SecondTime);
    reader.Number(&CRecordLayout::FirstTime, record.FirstTime);
    reader.Number(&CRecordLayout::Expiry, record.Expiry, layout.ExpiryWidth);
    record.ExpiryIsFileTime = layout.ExpiryIsFileTime;
    reader.Number(&CRecordLayout::CachedSize, record.CachedSize, layout.CachedSizeWidth);
    reader.Number(&CRecordLayout::GroupOffset, record.GroupOffset);
    reader.Number(&CRecordLayout::ExemptDelta, record.ExemptDelta);
    reader.Number(&CRecordLayout::ValueOffset, record.ValueOffset);
    reader.Number(&CRecordLayout::NextLeakOffset, record.NextLeakOffset);
    reader.Number(&CRecordLayout::LocationOffset, record.LocationOffset);
    reader.Number(&CRecordLayout::DirectoryIndex, record.DirectoryIndex);
    reader.Number(&CRecordLayout::SyncCount, record.SyncCount);
    reader.Number(&CRecordLayout::LayoutByte, record.LayoutByte);
    reader.Number(&CRecordLayout::LayoutCopy, record.LayoutCopy);
    reader.Number(&CRecordLayout::FileNameOffset, record.FileNameOffset);
    reader.Number(&CRecordLayout::Flags, record.Flags);
    reader.Number(&CRecordLayout::DataOffset, record.DataOffset);
    reader.Number(&CRecordLayout::DataSize, record.DataSize);
    reader.Number(&CRecordLayout::ExtensionOffset, record.ExtensionOffset);
    reader.Number(&CRecordLayout::LastChecked, record.LastChecked);
    reader.Number(&CRecordLayout::Hits, record.Hits);
    reader.Number(&CRecordLayout::UseCount, record.UseCount);
    reader.Number(&CRecordLayout::UnsettledTime, record.UnsettledTime);
    reader.Number(&CRecordLayout::HashEntryOffset, record.HashEntryOffset);
    reader.Number(&CRecordLayout::UrlHash, record.UrlHash);
}

// The LEAK chain's link names a block of the file, or nothing (0); any
// other value is what was in memory.
void JudgeLeakLink(const CImageView& view, CField<uint32_t>& next) {
    if (next.Present && next.Value != 0 &&
        (next.Value % BLOCK_SIZE != 0 || !view.Contains(next.Value, RecordHeader::SIZE))) {
        next.Present = false;
        next.Mark(EFieldDamage::Fill);
    }
}

}  // namespace

void SetUnread(CRecordValue& value) {
    // A field added to a record must be set back here too.
    static_assert(sizeof(void*) != 8 || sizeof(CRecordValue) == 416, "set the new field back below");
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

CRecordValue ReadRecord(const CImageView& view, uint64_t offset, EFormatVersion version, const CRecordBounds& bounds) {
    CRecordValue record;
    ReadRecordInto(view, offset, version, bounds, record);
    return record;
}

void ReadRecordInto(const CImageView& view, uint64_t offset, EFormatVersion version, const CRecordBounds& bounds,
                    CRecordValue& record) {
    SetUnread(record);
    record.Offset = offset;
    record.Version = version;
    record.Signature = view.ReadU32(offset + RecordHeader::SIGNATURE);
    record.Blocks.Set(view.ReadU32(offset + RecordHeader::BLOCK_COUNT));
    const CRecordLayout& layout = LayoutOf(record.Signature, version);
    record.Kind = layout.Kind;
    CRecordFields reader(view, offset, layout, bounds);
    ReadFixedPart(reader, record);
    if (layout.LocationText != NO_FIELD) Keep(reader.TextAt(offset + layout.LocationText), record.Location);
    if (record.Kind == ERecordKind::Leak) JudgeLeakLink(view, record.NextLeakOffset);
    Keep(reader.Text(record.ExtensionOffset), record.Extension);
    if (record.Kind == ERecordKind::Url) {
        Keep(reader.Text(record.LocationOffset), record.Location);
        Keep(reader.Bytes(record.DataOffset, record.DataSize), record.Data);
        JudgeFileTime(record.FirstTime);
        JudgeFileTime(record.SecondTime);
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
        Keep(reader.Text(record.FileNameOffset), record.FileName);
        JudgeFatTime(record.UnsettledTime);
    }
    record.FixedPartCut = reader.FixedPartCut;
}
