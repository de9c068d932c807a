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

namespace {

// Reads the record's fields through the bounded view; each field outside the
// file is marked there, and the reading goes on.
class CRecordReader {
public:
    CRecordReader(const CImageView& view, uint64_t offset, const CRecordBounds& bounds)
        : View(view), Offset(offset), FileEnd(view.GetLength()) {
        End = bounds.End < FileEnd ? bounds.End : FileEnd;
        // What a text meets at End: the live record over it, the file's end, or its own end.
        if (bounds.EndIsLiveRecord && bounds.End <= FileEnd)
            Cut = EFieldDamage::RunsIntoLiveRecord;
        else if (bounds.End > FileEnd)
            Cut = EFieldDamage::OutsideFile;
        else
            Cut = EFieldDamage::RunsOutOfRecord;
    }

    template <class T>
    void Number(uint32_t field, CField<T>& out, unsigned width = sizeof(T)) {
        uint64_t at = Offset + field;
        if (!View.Contains(at, width)) {
            FixedPartCut = true;
            return out.Mark(EFieldDamage::OutsideFile);
        }
        switch (width) {
        case 1: out.Set(static_cast<T>(View.ReadU8(at))); break;
        case 4: out.Set(static_cast<T>(View.ReadU32(at))); break;
        default: out.Set(static_cast<T>(View.ReadU64(at))); break;
        }
    }

    // The NUL-terminated text at this offset from the record; 0 names none.
    void Text(const CField<uint32_t>& offset, CField<std::string>& out) const {
        if (!offset.Present) return out.Mark(offset.Damage);
        if (offset.Value != 0) TextAt(Offset + offset.Value, out);
    }

    void TextAt(uint64_t at, CField<std::string>& out) const {
        if (!Starts(at, out)) return;
        const char* start = reinterpret_cast<const char*>(View.GetData()) + at;
        size_t room = static_cast<size_t>(End - at);
        const void* nul = room > 0 ? memchr(start, 0, room) : nullptr;
        if (nul != nullptr) return SetText(out, start, static_cast<size_t>(static_cast<const char*>(nul) - start));
        SetText(out, start, room);
        out.Mark(Cut);
    }

    // The size bytes at this offset from the record.
    void Bytes(const CField<uint32_t>& offset, const CField<uint32_t>& size, CField<std::string>& out) const {
        if (!offset.Present || !size.Present) return out.Mark(offset.Present ? size.Damage : offset.Damage);
        if (offset.Value == 0 || size.Value == 0) return;
        uint64_t at = Offset + offset.Value;
        if (!Starts(at, out)) return;
        const char* start = reinterpret_cast<const char*>(View.GetData()) + at;
        uint64_t room = End - at;
        if (size.Value <= room) return SetText(out, start, size.Value);
        SetText(out, start, static_cast<size_t>(room));
        out.Mark(Cut);
    }

    bool FixedPartCut = false;

private:
    static void SetText(CField<std::string>& out, const char* start, size_t length) {
        out.Value.assign(start, length);
        out.Present = true;
    }

    // True when data may begin at this file offset: inside the record's bounds.
    bool Starts(uint64_t at, CField<std::string>& out) const {
        if (at < End) return true;
        out.Mark(at >= FileEnd ? EFieldDamage::OutsideFile : EFieldDamage::OutsideRecord);
        return false;
    }

    const CImageView& View;
    uint64_t Offset;
    uint64_t FileEnd;
    uint64_t End;
    EFieldDamage Cut;
};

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

void ReadUrl52(CRecordReader& reader, CRecordValue& record) {
    reader.Number(URL_SECONDARY_TIME, record.SecondTime);
    reader.Number(URL_PRIMARY_TIME, record.FirstTime);
    reader.Number(URL_EXPIRY, record.Expiry, 4);
    reader.Number(URL_CACHED_SIZE, record.CachedSize);
    reader.Number(URL_GROUP_OFFSET, record.GroupOffset);
    reader.Number(URL_EXEMPT_DELTA, record.ExemptDelta);
    reader.Number(URL_VALUE_OFFSET, record.ValueOffset);
    reader.Number(UrlRecord::URL_OFFSET, record.LocationOffset);
    reader.Number(UrlRecord::DIRECTORY_INDEX, record.DirectoryIndex);
    reader.Number(URL_SYNC_COUNT, record.SyncCount);
    reader.Number(URL_LAYOUT, record.LayoutByte);
    reader.Number(URL_LAYOUT_COPY, record.LayoutCopy);
    reader.Number(UrlRecord::FILE_NAME_OFFSET, record.FileNameOffset);
    reader.Number(URL_FLAGS, record.Flags);
    reader.Number(UrlRecord::HEADER_OFFSET, record.DataOffset);
    reader.Number(URL_HEADER_SIZE, record.DataSize);
    reader.Number(URL_EXTENSION_OFFSET, record.ExtensionOffset);
    reader.Number(URL_LAST_CHECKED, record.LastChecked);
    reader.Number(URL_HITS, record.Hits);
    reader.Number(URL_USE_COUNT, record.UseCount);
    reader.Number(URL_UNSETTLED_TIME, record.UnsettledTime);
    reader.Text(record.ExtensionOffset, record.Extension);
}

void ReadUrl47(CRecordReader& reader, CRecordValue& record) {
    reader.Number(URL_SECONDARY_TIME, record.SecondTime);
    reader.Number(URL_PRIMARY_TIME, record.FirstTime);
    reader.Number(URL47_EXPIRY, record.Expiry);
    record.ExpiryIsFileTime = true;
    reader.Number(URL_CACHED_SIZE, record.CachedSize);
    reader.Number(URL47_URL_OFFSET, record.LocationOffset);
    reader.Number(URL47_DIRECTORY_INDEX, record.DirectoryIndex);
    reader.Number(URL47_FILE_NAME_OFFSET, record.FileNameOffset);
    reader.Number(URL47_FLAGS, record.Flags);
    reader.Number(URL47_DATA_OFFSET, record.DataOffset);
    reader.Number(URL47_DATA_SIZE, record.DataSize);
    reader.Number(URL47_LAST_CHECKED, record.LastChecked);
    reader.Number(URL47_HITS, record.Hits);
    reader.Number(URL47_UNSETTLED_TIME, record.UnsettledTime);
}

void ReadLeak(CRecordReader& reader, const CImageView& view, CRecordValue& record) {
    reader.Number(LEAK_CACHED_SIZE, record.CachedSize, 4);
    reader.Number(LEAK_NEXT_LEAK, record.NextLeakOffset);
    reader.Number(LEAK_DIRECTORY_INDEX, record.DirectoryIndex);
    reader.Number(LEAK_FILE_NAME_OFFSET, record.FileNameOffset);
    reader.Number(LEAK_UNSETTLED_TIME, record.UnsettledTime);
    // The chain's link names a block of the file, or nothing (0); any other
    // value is what was in memory.
    CField<uint32_t>& next = record.NextLeakOffset;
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
    CRecordReader reader(view, offset, bounds);
    if (record.Signature == RECORD_REDR) {
        record.Kind = ERecordKind::Redirect;
        reader.Number(REDR_HASH_ENTRY_OFFSET, record.HashEntryOffset);
        reader.Number(REDR_URL_HASH, record.UrlHash);
        reader.TextAt(offset + RedirRecord::URL, record.Location);
        record.FixedPartCut = reader.FixedPartCut;
        return;
    }
    if (record.Signature == RECORD_LEAK) {
        record.Kind = ERecordKind::Leak;
        ReadLeak(reader, view, record);
    } else if (version == EFormatVersion::V47) {
        ReadUrl47(reader, record);
    } else {
        ReadUrl52(reader, record);
    }
    if (record.Kind == ERecordKind::Url) {
        reader.Text(record.LocationOffset, record.Location);
        reader.Bytes(record.DataOffset, record.DataSize, record.Data);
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
    reader.Text(record.FileNameOffset, record.FileName);
    JudgeFatTime(record.UnsettledTime);
    record.FixedPartCut = reader.FixedPartCut;
}
