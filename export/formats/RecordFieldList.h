#pragma once
// The fields of an exported record in the order the CSV header and the JSON
// objects show them. Each format walks this one list, so that they agree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/Digits.h"
#include "base/TextEscapes.h"
#include "export/formats/ExportThreads.h"
#include "export/record/ExportRecord.h"
#include "export/record/TimeText.h"
#include "export/formats/TextEncoder.h"
#include "index/HashTable.h"

// Text: UTF-8 (a path in its escaped form, base/TextEscapes.h), any characters. FileText:
// the file's 8-bit text as it is stored, which the format converts (through
// its CTextEncoder) as it writes it. Plain: a text this program makes (names,
// times, flags), which never holds a character any format quotes or escapes.
// Number: decimal digits.
enum class EFieldKind { Text, FileText, Plain, Number };

// The columns' names, in order, as VisitRecordFields names each value it
// visits: the name stands at the line that makes the value, so that the two
// cannot fall out of step, and a column is one line there.
struct CFieldNames {
    const char* operator[](size_t index) const { return List()[index]; }
    size_t Count() const { return List().size(); }
    static const std::vector<const char*>& List();
};
inline constexpr CFieldNames FIELD_NAMES{};

// Room for the texts a visit makes on the way; kept by a writer from record
// to record, so that their memory is reused.
struct CFieldScratch {
    std::string Text;  // a text converted from the code page
    std::string Path;  // the copy's path
    std::string Escaped;  // a path in its escaped form
};

// The scratch of the calling thread, for a writer whose records are written
// ahead on several threads at once; the writer's own where the build has no
// threads.
inline CFieldScratch& ThreadScratch(CFieldScratch& own) {
#if BRINDLEWICK_EXPORT_THREADS
    (void)own;
    thread_local CFieldScratch scratch;
    return scratch;
#else
    return own;
#endif
}

// The copy's path relative to the store folder: "DIRECTORY/FILE", or the file
// name alone where the record names no directory; empty without a file name.
void AppendCopyPath(std::string& out, const CExportRecord& record);
// The time's value as ISO 8601, written at out (FORMATTED_TIME_SIZE bytes of
// room): UTC with "Z" when its zone is known, the stored local value without
// "Z" otherwise. Returns its length, 0 for no time.
size_t FormatRecordTime(char* out, const CRecordTime& time);
// "UTC", "+01:00 (from record)", "+01:00 (from --zone)" or "local (zone
// unknown)", written at out (FORMATTED_ZONE_SIZE bytes of room); returns its length.
constexpr size_t FORMATTED_ZONE_SIZE = 64;
size_t FormatZoneText(char* out, const CRecordTime& time);

// The visit is one pass of many small steps; each is inlined where the
// visitor's kind of field is known.
#define BW_INLINE inline __attribute__((always_inline))

namespace RecordFieldsDetail {

// Decimal digits of value written at out (20 bytes of room); returns their count.
inline size_t FormatNumber(char* out, uint64_t value) { return static_cast<size_t>(WriteDecimal(out, value) - out); }

inline size_t FormatHex32(char* out, uint32_t value) { return static_cast<size_t>(WriteHex32(out, value) - out); }

inline size_t FormatPeriodDate(char* out, std::string_view date) {
    if (date.size() != 8) return 0;
    memcpy(out, date.data(), 4);
    out[4] = '-';
    memcpy(out + 5, date.data() + 4, 2);
    out[7] = '-';
    memcpy(out + 8, date.data() + 6, 2);
    return 10;
}

// Whether a visitor keeps the names: only CFieldNameList does.
template <class Visitor, class = void>
struct CCollectsNames : std::false_type {};
template <class Visitor>
struct CCollectsNames<Visitor, std::void_t<decltype(Visitor::COLLECTS_NAMES)>>
    : std::integral_constant<bool, Visitor::COLLECTS_NAMES> {};

// Whether a visitor takes numbers as numbers (Number(index, value)): a
// format that writes no text, such as the SQLite case file. The others are
// given a number's decimal digits.
template <class Visitor, class = void>
struct CTakesNumbers : std::false_type {};
template <class Visitor>
struct CTakesNumbers<Visitor, std::void_t<decltype(std::declval<Visitor&>().Number(size_t(), uint64_t()))>>
    : std::true_type {};

// Visits in order, keeping the index; each value comes with its column's
// name, which only the collector of the names (CFieldNameList) keeps.
template <class Visitor>
struct CFieldEmitter {
    Visitor& Visit;
    size_t Index = 0;

    BW_INLINE void Name(const char* name) {
        if constexpr (CCollectsNames<Visitor>::value) Visit.Name(Index, name);
        else (void)name;
    }
    BW_INLINE void Put(const char* name, EFieldKind kind, std::string_view value, bool present) {
        Name(name);
        Visit.Field(Index++, kind, value, present);
    }
    BW_INLINE void Text(const char* name, std::string_view value, bool present = true) {
        Put(name, EFieldKind::Text, value, present);
    }
    // A path from the file system: its bytes that are no UTF-8 leave in the
    // escape every format shares (plain: the file's paths need none).
    BW_INLINE void Path(const char* name, std::string_view bytes, bool present, bool plain, std::string& escaped) {
        if (!present) return Absent(name);
        if (plain || IsPlainPathText(bytes)) return Text(name, bytes);
        escaped.clear();
        AppendPathText(escaped, bytes);
        Text(name, escaped);
    }
    BW_INLINE void Plain(const char* name, std::string_view value) { Put(name, EFieldKind::Plain, value, true); }
    BW_INLINE void Absent(const char* name, EFieldKind kind = EFieldKind::Text) {
        Put(name, kind, std::string_view(), false);
    }
    BW_INLINE void Number(const char* name, uint64_t value) {
        if constexpr (CTakesNumbers<Visitor>::value) {
            Name(name);
            Visit.Number(Index++, value);
        } else {
            char text[20];
            Put(name, EFieldKind::Number, std::string_view(text, FormatNumber(text, value)), true);
        }
    }
    BW_INLINE void SignedNumber(const char* name, int64_t value) {
        if (value < 0) return Absent(name, EFieldKind::Number);
        Number(name, static_cast<uint64_t>(value));
    }
    BW_INLINE void FileText(const char* name, std::string_view value, bool present = true) {
        Put(name, EFieldKind::FileText, value, present);
    }
    BW_INLINE void Flag(const char* name, EFlag flag) {
        if (flag == EFlag::Unknown) return Absent(name);
        Plain(name, FlagName(flag));
    }
    // A text of at most FORMATTED_TIME_SIZE bytes; absent when it is empty.
    template <class Format>
    BW_INLINE void Formatted(const char* name, Format format) {
        char text[FORMATTED_TIME_SIZE];
        size_t length = format(text);
        if (length == 0) return Absent(name);
        Plain(name, std::string_view(text, length));
    }
    // A time in its column; true when it has a text.
    bool Time(const CRecordTime& value) {
        bool shown = false;
        Formatted(value.Field, [&](char* out) {
            size_t length = FormatRecordTime(out, value);
            shown = length != 0;
            return length;
        });
        return shown;
    }

    // A field read from the file as a number, as hex digits, as a time: the
    // kinds of showing of the record table's fields (BW_RECORD_FIELDS).
    template <class T>
    BW_INLINE void NumberField(const char* name, const CField<T>& field) {
        if (field.Present) Number(name, field.Value); else Absent(name, EFieldKind::Number);
    }
    BW_INLINE void HexField(const char* name, const CField<uint32_t>& field) {
        if (!field.Present) return Absent(name);
        char text[10];
        Plain(name, std::string_view(text, FormatHex32(text, field.Value)));
    }
    // Its meaning and its zone are shown only where the time has a text.
    BW_INLINE void TimeField(const CRecordTime& value, const char* meaningName, const char* zoneName) {
        bool shown = Time(value);
        if (meaningName != NO_COLUMN) {
            if (shown) Plain(meaningName, TimeMeaningText(value.Meaning)); else Absent(meaningName);
        }
        if (zoneName != NO_COLUMN) {
            if (!shown) return Absent(zoneName);
            char zone[FORMATTED_ZONE_SIZE];
            Plain(zoneName, std::string_view(zone, FormatZoneText(zone, value)));
        }
    }
};

// The columns of the record table's fields in one run, in the table's order.
template <EColumnRun run, class Emitter>
BW_INLINE void VisitTableColumns(const CExportRecord& record, Emitter& emit) {
#define BW_VISIT_COLUMN(member, type, url52, url47, leak, redr, kind, ...) BW_VISIT_##kind(member, __VA_ARGS__)
#define BW_VISIT_NUMBER(member, where, column) \
    if constexpr (EColumnRun::where == run) emit.NumberField(column, record.Fields.member);
#define BW_VISIT_HEX(member, where, column) \
    if constexpr (EColumnRun::where == run) emit.HexField(column, record.Fields.member);
#define BW_VISIT_TIME(member, where, column, meaning, meaningColumn, zoneColumn) \
    if constexpr (EColumnRun::where == run) emit.TimeField(record.member, meaningColumn, zoneColumn);
#define BW_VISIT_HIDDEN(member, where, column) \
    static_assert(EColumnRun::where == EColumnRun::Nowhere, "a hidden field stands in no run");
    BW_RECORD_FIELDS(BW_VISIT_COLUMN)
#undef BW_VISIT_COLUMN
#undef BW_VISIT_NUMBER
#undef BW_VISIT_HEX
#undef BW_VISIT_TIME
#undef BW_VISIT_HIDDEN
}

}  // namespace RecordFieldsDetail

// Calls visit.Field(index, kind, value, present) for every field in order
// (a number present as visit.Number(index, value) where the visitor has it)
// (and visit.Name(index, name) before it, for a visitor whose
// COLLECTS_NAMES is true).
// An absent value (no time, no origin, not in this record type) has present
// false and an empty value. A value lives until the next call only.
template <class Visitor>
void VisitRecordFields(const CExportRecord& record, CFieldScratch& scratch, Visitor& visit) {
    using namespace RecordFieldsDetail;
    CFieldEmitter<Visitor> emit{visit};
    const COrigin& origin = *record.Origin;
    const CRecordValue& fields = record.Fields;
    bool inImage = !origin.ImagePath.empty();

    bool plain = record.File && record.File->PlainPaths;
    // The path through the stack; a file on disk's path as it was named.
    emit.Path("source_path", origin.SourcePathText(), true, plain, scratch.Escaped);
    emit.Path("image", origin.ImagePath, inImage, plain, scratch.Escaped);
    emit.SignedNumber("partition_offset", inImage ? origin.PartitionOffset : -1);
    // The same place in the 512-byte sectors The Sleuth Kit's -o counts.
    emit.SignedNumber("partition_sector", inImage && origin.PartitionOffset % 512 == 0 ? origin.PartitionOffset / 512 : -1);
    emit.Path("fs_path", origin.Path, inImage, plain, scratch.Escaped);
    emit.SignedNumber("inode", inImage ? origin.Inode : -1);
    if (inImage) emit.Plain("file_deleted", origin.Deleted ? "yes" : "no"); else emit.Absent("file_deleted");
    if (inImage || origin.Carved) emit.Plain("carved", origin.Carved ? "yes" : "no"); else emit.Absent("carved");

    emit.Plain("store", StoreKindName(record.Store));
    // The profile's user, from the path (a folder's name, a name in an
    // image); where no profile names one (a carved record,
    // a file outside a profile), the record's own, from its location.
    // Which of the two it is goes in the last column (user_from).
    std::string_view userFrom;  // empty: none
    if (!record.User.empty()) {
        emit.Path("user", record.User, true, plain, scratch.Escaped);
        userFrom = "profile";
    } else if (record.HasUrlUser && record.UrlUserLength != 0) {
        emit.FileText("user", record.UrlUser());
        userFrom = "record";
    } else {
        emit.Absent("user");
    }
    if (record.Period.IsEmpty()) {
        emit.Absent("period_start");
        emit.Absent("period_end");
    } else {
        char date[10];
        emit.Text("period_start", std::string_view(date, FormatPeriodDate(date, record.Period.Start)));
        emit.Text("period_end", std::string_view(date, FormatPeriodDate(date, record.Period.End)));
    }

    emit.Plain("record_type", record.TypeName());
    emit.Number("offset", record.Offset);
    emit.Number("blocks", fields.Blocks.Value);
    emit.Plain("state", record.StateName());
    emit.Flag("hash_named", record.HashNamed);
    if (record.HashNamed == EFlag::Yes) {
        scratch.Path = HashEntryFlagsText(record.HashFlags);
        emit.Plain("hash_flags", scratch.Path);
    } else {
        emit.Absent("hash_flags");
    }
    emit.Flag("allocated", record.Allocated);
    // The header's own text, in the file's code page like the record texts.
    emit.FileText("format_version", record.FormatVersion, !record.FormatVersion.empty());

    emit.FileText("location", fields.Location.Value, fields.Location.Present);
    if (record.HasUrlUser) {
        emit.FileText("url_user", record.UrlUser());
        emit.FileText("url", record.UrlPart());
    } else {
        emit.Absent("url_user");
        emit.FileText("url", fields.Location.Value, fields.Location.Present && !fields.Location.Value.empty());
    }

    // The table's fields that stand after the location's columns: the times,
    // then the numbers.
    VisitTableColumns<EColumnRun::AfterUrl>(record, emit);
    emit.FileText("directory_name", record.DirectoryName, !record.DirectoryName.empty());
    emit.FileText("file_name", fields.FileName.Value, fields.FileName.Present && !fields.FileName.Value.empty());
    emit.FileText("file_extension", fields.Extension.Value, fields.Extension.Present && !fields.Extension.Value.empty());
    scratch.Path.clear();
    AppendCopyPath(scratch.Path, record);
    emit.FileText("copy_path", scratch.Path, !scratch.Path.empty());
    VisitTableColumns<EColumnRun::AfterCopyPath>(record, emit);
    std::string_view headers = record.HeadersAreText ? fields.DataText() : std::string_view();
    emit.FileText("response_headers", headers, !headers.empty());

    emit.Text("page_title", record.PageTitle, !record.PageTitle.empty());
    emit.FileText("favicon_url", record.FaviconUrl, !record.FaviconUrl.empty());
    emit.Text("file_url", record.FileUrl, !record.FileUrl.empty());
    emit.Text("history_data_other", record.OtherData, !record.OtherData.empty());

    const CDownloadRecord& download = record.Download;
    bool isDownload = record.IsDownload;
    emit.Text("download_url", download.Url.Value, isDownload && download.Url.Present);
    emit.Text("download_referrer", download.Referrer.Value, isDownload && download.Referrer.Present);
    emit.Text("download_destination", download.Destination.Value, isDownload && download.Destination.Present);
    emit.Text("download_publisher", download.Publisher.Value, isDownload && download.Publisher.Present);
    if (isDownload) emit.NumberField("download_size", download.TotalSize); else emit.Absent("download_size", EFieldKind::Number);
    if (isDownload && download.Status.Present) {
        const char* name = DownloadStatusName(download.Status.Value);
        char text[20];
        if (*name != '\0') emit.Plain("download_status", name);
        else emit.Plain("download_status", std::string_view(text, FormatNumber(text, download.Status.Value)));
    } else {
        emit.Absent("download_status");
    }
    emit.Time(record.DownloadStart);

    VisitTableColumns<EColumnRun::AfterDownloadStart>(record, emit);
    emit.Text("damage", record.Damage, !record.Damage.empty());
    // Added after the columns of earlier versions, which keep their places.
    if (!userFrom.empty()) emit.Plain("user_from", userFrom); else emit.Absent("user_from");

    // The copy beside the record, as its file system keeps it.
    const CRecordCopy& copy = record.Copy;
    if (copy.State == ECopyState::None) emit.Absent("cached_file"); else emit.Plain("cached_file", CopyStateName(copy.State));
    if (copy.File != nullptr) {
        emit.Path("cached_file_path", copy.File->Path, true, false, scratch.Escaped);
        emit.Number("cached_file_size", copy.File->Size);
        emit.SignedNumber("cached_file_id", copy.File->Id);
    } else {
        emit.Absent("cached_file_path");
        emit.Absent("cached_file_size", EFieldKind::Number);
        emit.Absent("cached_file_id", EFieldKind::Number);
    }
    emit.Time(copy.Times->Modified);
    emit.Time(copy.Times->Accessed);
    emit.Time(copy.Times->Changed);
    emit.Time(copy.Times->Created);
    if (copy.Sha256.empty()) emit.Absent("cached_file_sha256"); else emit.Plain("cached_file_sha256", copy.Sha256);
    // The table's fields added after every column of earlier versions.
    VisitTableColumns<EColumnRun::Last>(record, emit);
}

// The names a visit gives its columns, in order (a visitor that keeps them).
struct CFieldNameList {
    static constexpr bool COLLECTS_NAMES = true;
    std::vector<const char*> Names;
    void Name(size_t index, const char* name) {
        if (Names.size() <= index) Names.resize(index + 1);
        Names[index] = name;
    }
    void Field(size_t, EFieldKind, std::string_view, bool) {}
};
