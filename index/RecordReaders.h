#pragma once
// One reader per record structure and format version: "URL " in 5.2 and 4.7,
// "LEAK", "REDR", each a layout table read through CRecordFields. ReadRecord
// returns a value that owns what it read (its texts are copies) and marks
// every field it could not read, with why; it never raises: a field outside
// the file is marked OutsideFile. The strict reads of CRecordFields serve a
// reader that takes such a record for faulty instead (the listing).
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "index/FieldValue.h"
#include "index/HeaderReader.h"
#include "index/ImageView.h"
#include "index/IndexFormat.h"
#include "index/RecordLayout.h"

enum class ERecordKind { Url, Leak, Redirect };

// True for the signatures whose records these readers read.
bool IsReadableRecord(uint32_t signature);

// Where a record's texts and data must end: within its own blocks, and
// before the first block of a live record that lies over them.
struct CRecordBounds {
    uint64_t End = UINT64_MAX;  // the first byte past the record's own blocks (clipped to the file)
    bool EndIsLiveRecord = false;
};

struct CRecordValue {
    ERecordKind Kind = ERecordKind::Url;
    uint32_t Signature = 0;
    uint64_t Offset = 0;
    EFormatVersion Version = EFormatVersion::V52;
    CField<uint32_t> Blocks;

    // URL: both versions. Absent where the layout has no such field.
    CField<uint64_t> SecondTime;    // FILETIME at 0x08
    CField<uint64_t> FirstTime;     // FILETIME at 0x10
    CField<uint64_t> Expiry;        // a FAT date-time in 5.2, a FILETIME in 4.7
    bool ExpiryIsFileTime = false;
    CField<uint64_t> CachedSize;    // 8 bytes in URL records, 4 in LEAK
    CField<uint32_t> GroupOffset;   // 5.2
    CField<uint32_t> ExemptDelta;   // 5.2, seconds
    CField<uint32_t> ValueOffset;   // 5.2, of a 4-byte value from the record
    CField<uint32_t> LocationOffset;
    CField<uint8_t> DirectoryIndex;
    CField<uint8_t> SyncCount;      // 5.2
    CField<uint8_t> LayoutByte;     // 5.2, and its copy
    CField<uint8_t> LayoutCopy;
    CField<uint32_t> FileNameOffset;
    CField<uint32_t> Flags;
    CField<uint32_t> DataOffset;
    CField<uint32_t> DataSize;
    CField<uint32_t> ExtensionOffset;  // 5.2
    CField<uint32_t> LastChecked;      // FAT date-time, UTC
    CField<uint32_t> Hits;
    CField<uint32_t> UseCount;         // 5.2
    CField<uint32_t> UnsettledTime;    // FAT date-time of unsettled meaning (0x5C; 0x60 in 4.7)
    // LEAK only.
    CField<uint32_t> NextLeakOffset;
    // REDR only.
    CField<uint32_t> HashEntryOffset;
    CField<uint32_t> UrlHash;

    // Texts: the location (REDR: the target URL), the local file name, its
    // extension, and the record data (the HTTP response header of a cache
    // record, the data entries of a history record) as its bytes.
    CField<std::string> Location;
    CField<std::string> FileName;
    CField<std::string> Extension;
    CField<std::string> Data;
    // Some fixed field lies beyond the end of the file (each is marked).
    bool FixedPartCut = false;

    // The data up to its first NUL: a cache record's response header text.
    std::string_view DataText() const;
};

// Where one structure and format version keeps each field, as its offset
// from the record's first byte; NO_FIELD where the layout has none. Every
// reader of a record takes its places from one of these tables.
constexpr uint16_t NO_FIELD = 0xFFFF;
struct CRecordLayout {
    ERecordKind Kind = ERecordKind::Url;
    uint16_t SecondTime = NO_FIELD;
    uint16_t FirstTime = NO_FIELD;
    uint16_t Expiry = NO_FIELD;
    uint8_t ExpiryWidth = 4;
    bool ExpiryIsFileTime = false;
    uint16_t CachedSize = NO_FIELD;
    uint8_t CachedSizeWidth = 8;
    uint16_t GroupOffset = NO_FIELD;
    uint16_t ExemptDelta = NO_FIELD;
    uint16_t ValueOffset = NO_FIELD;
    uint16_t LocationOffset = NO_FIELD;
    uint16_t DirectoryIndex = NO_FIELD;
    uint16_t SyncCount = NO_FIELD;
    uint16_t LayoutByte = NO_FIELD;
    uint16_t LayoutCopy = NO_FIELD;
    uint16_t FileNameOffset = NO_FIELD;
    uint16_t Flags = NO_FIELD;
    uint16_t DataOffset = NO_FIELD;
    uint16_t DataSize = NO_FIELD;
    uint16_t ExtensionOffset = NO_FIELD;
    uint16_t LastChecked = NO_FIELD;
    uint16_t Hits = NO_FIELD;
    uint16_t UseCount = NO_FIELD;
    uint16_t UnsettledTime = NO_FIELD;
    uint16_t NextLeakOffset = NO_FIELD;
    uint16_t HashEntryOffset = NO_FIELD;
    uint16_t UrlHash = NO_FIELD;
    uint16_t LocationText = NO_FIELD;  // a text in the fixed part itself (REDR)
};

// A field of a layout, named by its member.
using CLayoutField = uint16_t CRecordLayout::*;

namespace RecordLayouts {
constexpr CRecordLayout Url52() {
    CRecordLayout layout;
    layout.SecondTime = URL_SECONDARY_TIME;
    layout.FirstTime = URL_PRIMARY_TIME;
    layout.Expiry = URL_EXPIRY;
    layout.CachedSize = URL_CACHED_SIZE;
    layout.GroupOffset = URL_GROUP_OFFSET;
    layout.ExemptDelta = URL_EXEMPT_DELTA;
    layout.ValueOffset = URL_VALUE_OFFSET;
    layout.LocationOffset = UrlRecord::URL_OFFSET;
    layout.DirectoryIndex = UrlRecord::DIRECTORY_INDEX;
    layout.SyncCount = URL_SYNC_COUNT;
    layout.LayoutByte = URL_LAYOUT;
    layout.LayoutCopy = URL_LAYOUT_COPY;
    layout.FileNameOffset = UrlRecord::FILE_NAME_OFFSET;
    layout.Flags = URL_FLAGS;
    layout.DataOffset = UrlRecord::HEADER_OFFSET;
    layout.DataSize = URL_HEADER_SIZE;
    layout.ExtensionOffset = URL_EXTENSION_OFFSET;
    layout.LastChecked = URL_LAST_CHECKED;
    layout.Hits = URL_HITS;
    layout.UseCount = URL_USE_COUNT;
    layout.UnsettledTime = URL_UNSETTLED_TIME;
    return layout;
}

// 0x08, 0x10 and 0x20 as in 5.2, the rest moved; the expiry is a FILETIME.
constexpr CRecordLayout Url47() {
    CRecordLayout layout;
    layout.SecondTime = URL_SECONDARY_TIME;
    layout.FirstTime = URL_PRIMARY_TIME;
    layout.Expiry = URL47_EXPIRY;
    layout.ExpiryWidth = 8;
    layout.ExpiryIsFileTime = true;
    layout.CachedSize = URL_CACHED_SIZE;
    layout.LocationOffset = URL47_URL_OFFSET;
    layout.DirectoryIndex = URL47_DIRECTORY_INDEX;
    layout.FileNameOffset = URL47_FILE_NAME_OFFSET;
    layout.Flags = URL47_FLAGS;
    layout.DataOffset = URL47_DATA_OFFSET;
    layout.DataSize = URL47_DATA_SIZE;
    layout.LastChecked = URL47_LAST_CHECKED;
    layout.Hits = URL47_HITS;
    layout.UnsettledTime = URL47_UNSETTLED_TIME;
    return layout;
}

// Only these fields hold what they say; the rest of the fixed part is
// uninitialised memory.
constexpr CRecordLayout Leak() {
    CRecordLayout layout;
    layout.Kind = ERecordKind::Leak;
    layout.CachedSize = LEAK_CACHED_SIZE;
    layout.CachedSizeWidth = 4;
    layout.NextLeakOffset = LEAK_NEXT_LEAK;
    layout.DirectoryIndex = LEAK_DIRECTORY_INDEX;
    layout.FileNameOffset = LEAK_FILE_NAME_OFFSET;
    layout.UnsettledTime = LEAK_UNSETTLED_TIME;
    return layout;
}

constexpr CRecordLayout Redirect() {
    CRecordLayout layout;
    layout.Kind = ERecordKind::Redirect;
    layout.HashEntryOffset = REDR_HASH_ENTRY_OFFSET;
    layout.UrlHash = REDR_URL_HASH;
    layout.LocationText = RedirRecord::URL;
    return layout;
}
}  // namespace RecordLayouts

inline constexpr CRecordLayout URL52_LAYOUT = RecordLayouts::Url52();
inline constexpr CRecordLayout URL47_LAYOUT = RecordLayouts::Url47();
inline constexpr CRecordLayout LEAK_LAYOUT = RecordLayouts::Leak();
inline constexpr CRecordLayout REDR_LAYOUT = RecordLayouts::Redirect();

// The layout of a record of this signature in this format version.
const CRecordLayout& LayoutOf(uint32_t signature, EFormatVersion version);

// One record's fields read where its layout puts them, in whatever order
// and number the caller asks for. Two rules of reading:
// - marking (Number, Text, Bytes): a field outside the file is marked and
//   the reading goes on; texts end within the record's bounds and are
//   copied into the value that owns them;
// - strict (Require...): any byte outside the image raises the access
//   violation at that read, and texts are left in the image, bounded only
//   by it and a caller's limit. This is how a reader reads that takes a
//   record with any field outside the file for faulty as a whole.
class CRecordFields {
public:
    CRecordFields(const CImageView& view, uint64_t offset, const CRecordLayout& layout,
                  const CRecordBounds& bounds = CRecordBounds())
        : View(view), Offset(offset), Layout(layout), Bounds(bounds) {}

    const CRecordLayout& GetLayout() const { return Layout; }

    // Marking reads. A field the layout lacks stays unread.
    template <class T>
    void Number(CLayoutField field, CField<T>& out, unsigned width = sizeof(T)) {
        NumberAt(Layout.*field, out, width);
    }
    // The same at a place of the layout given as it stands (NO_FIELD for none).
    template <class T>
    void NumberAt(uint16_t place, CField<T>& out, unsigned width = sizeof(T)) {
        if (place == NO_FIELD) return;
        uint64_t at = Offset + place;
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
    void Text(const CField<uint32_t>& offset, CField<std::string>& out) const;
    // The NUL-terminated text at this file offset.
    void TextAt(uint64_t at, CField<std::string>& out) const;
    // The size bytes at this offset from the record.
    void Bytes(const CField<uint32_t>& offset, const CField<uint32_t>& size, CField<std::string>& out) const;
    // Some fixed field read by Number lies beyond the end of the file.
    bool FixedPartCut = false;

    // Strict reads (the field must be in the layout).
    uint8_t RequireU8(CLayoutField field) const { return View.ReadU8(Offset + Layout.*field); }
    uint32_t RequireU32(CLayoutField field) const { return View.ReadU32(Offset + Layout.*field); }
    uint64_t RequireU64(CLayoutField field) const { return View.ReadU64(Offset + Layout.*field); }
    // The text at this offset from the record up to its NUL or limit
    // characters, left in the image: *text is set to its first byte and
    // its length returned. One that reaches the image's end first raises.
    size_t RequireText(uint32_t textOffset, size_t limit, const char** text) const {
        return View.TextAt(Offset + textOffset, limit, text);
    }
    // Raises where RequireText would, without measuring the text: one that
    // has limit characters of image after its start always ends in time.
    void RequireTextInImage(uint32_t textOffset, size_t limit) const {
        uint64_t at = Offset + textOffset;
        if (at <= View.GetLength() && View.GetLength() - at >= limit) return;
        const char* text = nullptr;
        View.TextAt(at, limit, &text);
    }
    // The same for a text in the fixed part at this field's place.
    size_t RequireFixedText(CLayoutField field, size_t limit, const char** text) const {
        return View.TextAt(Offset + Layout.*field, limit, text);
    }

private:
    // Where marking texts end, and what a text that meets that end is
    // marked with; worked out only when a marking text is read, so that the
    // strict reads cost nothing for it.
    uint64_t TextEnd() const;
    EFieldDamage CutDamage() const;
    // True when data may begin at this file offset: inside the record's bounds.
    bool Starts(uint64_t at, uint64_t end, CField<std::string>& out) const;
    static void SetText(CField<std::string>& out, const char* start, size_t length) {
        out.Value.assign(start, length);
        out.Present = true;
    }

    const CImageView& View;
    uint64_t Offset;
    const CRecordLayout& Layout;
    CRecordBounds Bounds;
};

// In the header, as the export reads every record through them.
inline uint64_t CRecordFields::TextEnd() const {
    uint64_t fileEnd = View.GetLength();
    return Bounds.End < fileEnd ? Bounds.End : fileEnd;
}

inline EFieldDamage CRecordFields::CutDamage() const {
    // What a text meets at its end: the live record over it, the file's end, or its own end.
    uint64_t fileEnd = View.GetLength();
    if (Bounds.EndIsLiveRecord && Bounds.End <= fileEnd) return EFieldDamage::RunsIntoLiveRecord;
    if (Bounds.End > fileEnd) return EFieldDamage::OutsideFile;
    return EFieldDamage::RunsOutOfRecord;
}

inline void CRecordFields::Text(const CField<uint32_t>& offset, CField<std::string>& out) const {
    if (!offset.Present) return out.Mark(offset.Damage);
    if (offset.Value != 0) TextAt(Offset + offset.Value, out);
}

inline void CRecordFields::TextAt(uint64_t at, CField<std::string>& out) const {
    uint64_t end = TextEnd();
    if (!Starts(at, end, out)) return;
    const char* start = reinterpret_cast<const char*>(View.GetData()) + at;
    size_t room = static_cast<size_t>(end - at);
    const void* nul = room > 0 ? memchr(start, 0, room) : nullptr;
    if (nul != nullptr) return SetText(out, start, static_cast<size_t>(static_cast<const char*>(nul) - start));
    SetText(out, start, room);
    out.Mark(CutDamage());
}

inline void CRecordFields::Bytes(const CField<uint32_t>& offset, const CField<uint32_t>& size,
                                 CField<std::string>& out) const {
    if (!offset.Present || !size.Present) return out.Mark(offset.Present ? size.Damage : offset.Damage);
    if (offset.Value == 0 || size.Value == 0) return;
    uint64_t at = Offset + offset.Value;
    uint64_t end = TextEnd();
    if (!Starts(at, end, out)) return;
    const char* start = reinterpret_cast<const char*>(View.GetData()) + at;
    uint64_t room = end - at;
    if (size.Value <= room) return SetText(out, start, size.Value);
    SetText(out, start, static_cast<size_t>(room));
    out.Mark(CutDamage());
}

inline bool CRecordFields::Starts(uint64_t at, uint64_t end, CField<std::string>& out) const {
    if (at < end) return true;
    out.Mark(at >= View.GetLength() ? EFieldDamage::OutsideFile : EFieldDamage::OutsideRecord);
    return false;
}

// Reads the record at offset, whose first 8 bytes (signature and block
// count) must lie in the view, with the layout of its signature and version.
CRecordValue ReadRecord(const CImageView& view, uint64_t offset, EFormatVersion version, const CRecordBounds& bounds);
// The same into a value that was used before: every field is set anew, and
// the texts reuse the room the value's strings already hold.
void ReadRecordInto(const CImageView& view, uint64_t offset, EFormatVersion version, const CRecordBounds& bounds,
                    CRecordValue& record);

// Every field back to unread, field by field (a copy of an unread value
// cost a call per string); the strings keep their room.
void SetUnread(CRecordValue& record);

// The bounds of a record's texts from its own block count alone.
CRecordBounds OwnBlocks(const CImageView& view, uint64_t offset);
