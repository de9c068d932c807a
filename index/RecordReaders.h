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

// Where a layout keeps a field: its offset from the record's first byte and
// its width in bytes (0: the width of the field's type); NO_FIELD for none.
constexpr uint16_t NO_FIELD = 0xFFFF;
struct CPlace {
    uint16_t At = NO_FIELD;
    uint8_t Width = 0;
};
constexpr CPlace At(uint32_t offset, uint8_t width = 0) { return CPlace{static_cast<uint16_t>(offset), width}; }
constexpr CPlace NONE = CPlace();

// The fixed fields of the record structures, one line each: the member of
// the value (CRecordValue) and of the layouts (CRecordLayout), its type,
// where each layout keeps it ("URL " in 5.2, "URL " in 4.7, "LEAK", "REDR"),
// and how the export shows it. The value's members, the layouts, the
// reading, the clearing, and the export's fields, their reset and their
// columns all follow from this table; a new field is one line here (its
// offsets in index/RecordLayout.h) and its line in the places test.
//
// How the export shows a field (read only by the export, which gives these
// words their meaning in export/record/ExportRecord.h):
//   NUMBER, run, "column"                    its decimal value
//   HEX, run, "column"                       0x and eight hex digits
//   TIME, run, "column", meaning, "meaning column", "zone column"
//                                            a time (a FILETIME where the
//                                            layout gives it 8 bytes, a FAT
//                                            date-time where 4), with its
//                                            meaning (None: by the store) and,
//                                            where named, columns of its
//                                            meaning and zone
//   HIDDEN, Nowhere, NO_COLUMN               no column of its own (an offset
//                                            whose text or data is shown)
// The run says after which of the export's other columns a field's column
// stands: AfterUrl ("url"), AfterCopyPath ("copy_path"), AfterDownloadStart
// ("download_start"), or Last, after every column of earlier versions, where
// a new field's column goes. Within a run the columns keep the table's order,
// and the table keeps the order of the columns.
#define BW_RECORD_FIELDS(X)                                                                                      \
    /*  member          type      URL 5.2                      URL 4.7                    LEAK                     REDR              the export */ \
    X(PrimaryTime,      uint64_t, At(URL_PRIMARY_TIME),        At(URL_PRIMARY_TIME),      NONE,                   NONE,      TIME, AfterUrl, "primary_time", None, "primary_meaning", NO_COLUMN) \
    X(SecondaryTime,    uint64_t, At(URL_SECONDARY_TIME),      At(URL_SECONDARY_TIME),    NONE,                   NONE,      TIME, AfterUrl, "secondary_time", None, "secondary_meaning", "secondary_zone") \
    X(Expiry,           uint64_t, At(URL_EXPIRY, 4),           At(URL47_EXPIRY),          NONE,                   NONE,      TIME, AfterUrl, "expiry", Expiry, NO_COLUMN, NO_COLUMN) \
    X(LastChecked,      uint32_t, At(URL_LAST_CHECKED),        At(URL47_LAST_CHECKED),    NONE,                   NONE,      TIME, AfterUrl, "last_checked", LastChecked, NO_COLUMN, NO_COLUMN) \
    X(UnsettledTime,    uint32_t, At(URL_UNSETTLED_TIME),      At(URL47_UNSETTLED_TIME),  At(LEAK_UNSETTLED_TIME), NONE,     TIME, AfterUrl, "unsettled_meaning_time", Unsettled, NO_COLUMN, NO_COLUMN) \
    X(Hits,             uint32_t, At(URL_HITS),                At(URL47_HITS),            NONE,                   NONE,      NUMBER, AfterUrl, "hits") \
    X(UseCount,         uint32_t, At(URL_USE_COUNT),           NONE,                      NONE,                   NONE,      NUMBER, AfterUrl, "use_count") \
    X(CachedSize,       uint64_t, At(URL_CACHED_SIZE),         At(URL_CACHED_SIZE),       At(LEAK_CACHED_SIZE, 4), NONE,     NUMBER, AfterUrl, "cached_size") \
    X(ExemptDelta,      uint32_t, At(URL_EXEMPT_DELTA),        NONE,                      NONE,                   NONE,      NUMBER, AfterUrl, "exempt_delta") \
    X(SyncCount,        uint8_t,  At(URL_SYNC_COUNT),          NONE,                      NONE,                   NONE,      NUMBER, AfterUrl, "sync_count") \
    X(GroupOffset,      uint32_t, At(URL_GROUP_OFFSET),        NONE,                      NONE,                   NONE,      NUMBER, AfterUrl, "group_offset") \
    X(ValueOffset,      uint32_t, At(URL_VALUE_OFFSET),        NONE,                      NONE,                   NONE,      NUMBER, AfterUrl, "value_offset") \
    X(LayoutByte,       uint8_t,  At(URL_LAYOUT),              NONE,                      NONE,                   NONE,      NUMBER, AfterUrl, "entry_layout") \
    X(DirectoryIndex,   uint8_t,  At(UrlRecord::DIRECTORY_INDEX), At(URL47_DIRECTORY_INDEX), At(LEAK_DIRECTORY_INDEX), NONE, NUMBER, AfterUrl, "directory_index") \
    X(Flags,            uint32_t, At(URL_FLAGS),               At(URL47_FLAGS),           NONE,                   NONE,      HEX, AfterCopyPath, "flags") \
    X(NextLeakOffset,   uint32_t, NONE,                        NONE,                      At(LEAK_NEXT_LEAK),     NONE,      NUMBER, AfterDownloadStart, "next_leak_offset") \
    X(HashEntryOffset,  uint32_t, NONE,                        NONE,                      NONE,                   At(REDR_HASH_ENTRY_OFFSET), NUMBER, AfterDownloadStart, "redirect_hash_entry") \
    X(UrlHash,          uint32_t, NONE,                        NONE,                      NONE,                   At(REDR_URL_HASH), NUMBER, AfterDownloadStart, "redirect_url_hash") \
    X(LocationOffset,   uint32_t, At(UrlRecord::URL_OFFSET),   At(URL47_URL_OFFSET),      NONE,                   NONE,      HIDDEN, Nowhere, NO_COLUMN) \
    X(FileNameOffset,   uint32_t, At(UrlRecord::FILE_NAME_OFFSET), At(URL47_FILE_NAME_OFFSET), At(LEAK_FILE_NAME_OFFSET), NONE, HIDDEN, Nowhere, NO_COLUMN) \
    X(ExtensionOffset,  uint32_t, At(URL_EXTENSION_OFFSET),    NONE,                      NONE,                   NONE,      HIDDEN, Nowhere, NO_COLUMN) \
    X(DataOffset,       uint32_t, At(UrlRecord::HEADER_OFFSET), At(URL47_DATA_OFFSET),    NONE,                   NONE,      HIDDEN, Nowhere, NO_COLUMN) \
    X(DataSize,         uint32_t, At(URL_HEADER_SIZE),         At(URL47_DATA_SIZE),       NONE,                   NONE,      HIDDEN, Nowhere, NO_COLUMN) \
    X(LayoutCopy,       uint8_t,  At(URL_LAYOUT_COPY),         NONE,                      NONE,                   NONE,      HIDDEN, Nowhere, NO_COLUMN)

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

    bool ExpiryIsFileTime = false;  // a FILETIME (4.7), else a FAT date-time (5.2)
    // Every fixed field of the table below; absent where the layout has none.
#define BW_VALUE_MEMBER(member, type, ...) CField<type> member;
    BW_RECORD_FIELDS(BW_VALUE_MEMBER)
#undef BW_VALUE_MEMBER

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

// Where one structure and format version keeps each field of the table, as
// its offset from the record's first byte (NO_FIELD where the layout has
// none) and its width. Every reader of a record takes its places from one
// of these.
struct CRecordLayout {
    ERecordKind Kind = ERecordKind::Url;
    bool ExpiryIsFileTime = false;
#define BW_LAYOUT_MEMBER(member, type, ...) \
    uint16_t member = NO_FIELD;             \
    uint8_t member##Width = sizeof(type);
    BW_RECORD_FIELDS(BW_LAYOUT_MEMBER)
#undef BW_LAYOUT_MEMBER
    uint16_t LocationText = NO_FIELD;  // a text in the fixed part itself (REDR)
};

// A field of a layout, named by its member.
using CLayoutField = uint16_t CRecordLayout::*;

namespace RecordLayouts {
enum EColumn { URL52, URL47, LEAK, REDR };
// The layout of one column of the table.
constexpr CRecordLayout Of(EColumn column) {
    CRecordLayout layout;
    layout.Kind = column == LEAK ? ERecordKind::Leak : column == REDR ? ERecordKind::Redirect : ERecordKind::Url;
    layout.ExpiryIsFileTime = column == URL47;
    if (column == REDR) layout.LocationText = RedirRecord::URL;
#define BW_LAYOUT_PLACE(member, type, url52, url47, leak, redr, ...) \
    {                                                           \
        const CPlace places[] = {url52, url47, leak, redr};     \
        layout.member = places[column].At;                      \
        if (places[column].Width != 0) layout.member##Width = places[column].Width; \
    }
    BW_RECORD_FIELDS(BW_LAYOUT_PLACE)
#undef BW_LAYOUT_PLACE
    return layout;
}
}  // namespace RecordLayouts

inline constexpr CRecordLayout URL52_LAYOUT = RecordLayouts::Of(RecordLayouts::URL52);
inline constexpr CRecordLayout URL47_LAYOUT = RecordLayouts::Of(RecordLayouts::URL47);
inline constexpr CRecordLayout LEAK_LAYOUT = RecordLayouts::Of(RecordLayouts::LEAK);
inline constexpr CRecordLayout REDR_LAYOUT = RecordLayouts::Of(RecordLayouts::REDR);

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
