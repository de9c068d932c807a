#pragma once
// The fields of an exported record in the order the CSV header and the JSON
// objects show them. Each format walks this one list, so that they agree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/Digits.h"
#include "base/TextEscapes.h"
#include "export/formats/ExportRecord.h"
#include "export/formats/TimeText.h"
#include "export/formats/TextEncoder.h"
#include "index/HashTable.h"

// Text: UTF-8 (a path in its escaped form, base/TextEscapes.h), any characters. FileText:
// the file's 8-bit text as it is stored, which the format converts (through
// its CTextEncoder) as it writes it. Plain: a text this program makes (names,
// times, flags), which never holds a character any format quotes or escapes.
// Number: decimal digits.
enum class EFieldKind { Text, FileText, Plain, Number };

constexpr size_t FIELD_COUNT = 71;
extern const char* const FIELD_NAMES[FIELD_COUNT];

// Room for the texts a visit makes on the way; kept by a writer from record
// to record, so that their memory is reused.
struct CFieldScratch {
    std::string Text;  // a text converted from the code page
    std::string Path;  // the copy's path
    std::string Escaped;  // a path in its escaped form
};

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

// Visits in order, keeping the index.
template <class Visitor>
struct CFieldEmitter {
    Visitor& Visit;
    size_t Index = 0;

    BW_INLINE void Text(std::string_view value, bool present = true) { Visit.Field(Index++, EFieldKind::Text, value, present); }
    // A path from the file system: its bytes that are no UTF-8 leave in the
    // escape every format shares (plain: the file's paths need none).
    BW_INLINE void Path(std::string_view bytes, bool present, bool plain, std::string& escaped) {
        if (!present) return Absent();
        if (plain || IsPlainPathText(bytes)) return Text(bytes);
        escaped.clear();
        AppendPathText(escaped, bytes);
        Text(escaped);
    }
    BW_INLINE void Plain(std::string_view value) { Visit.Field(Index++, EFieldKind::Plain, value, true); }
    BW_INLINE void Absent(EFieldKind kind = EFieldKind::Text) { Visit.Field(Index++, kind, std::string_view(), false); }
    BW_INLINE void Number(uint64_t value) {
        char text[20];
        Visit.Field(Index++, EFieldKind::Number, std::string_view(text, FormatNumber(text, value)), true);
    }
    BW_INLINE void SignedNumber(int64_t value) {
        if (value < 0) return Absent(EFieldKind::Number);
        Number(static_cast<uint64_t>(value));
    }
    BW_INLINE void FileText(std::string_view value, bool present = true) {
        Visit.Field(Index++, EFieldKind::FileText, value, present);
    }
    BW_INLINE void Flag(EFlag flag) {
        if (flag == EFlag::Unknown) return Absent();
        Plain(FlagName(flag));
    }
    // A text of at most FORMATTED_TIME_SIZE bytes; absent when it is empty.
    template <class Format>
    BW_INLINE void Formatted(Format format) {
        char text[FORMATTED_TIME_SIZE];
        size_t length = format(text);
        if (length == 0) return Absent();
        Plain(std::string_view(text, length));
    }
};

}  // namespace RecordFieldsDetail

// Calls visit.Field(index, kind, value, present) for every field in order.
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
    emit.Path(origin.SourcePathText(), true, plain, scratch.Escaped);
    emit.Path(origin.ImagePath, inImage, plain, scratch.Escaped);
    emit.SignedNumber(inImage ? origin.PartitionOffset : -1);
    // The same place in the 512-byte sectors The Sleuth Kit's -o counts.
    emit.SignedNumber(inImage && origin.PartitionOffset % 512 == 0 ? origin.PartitionOffset / 512 : -1);
    emit.Path(origin.Path, inImage, plain, scratch.Escaped);
    emit.SignedNumber(inImage ? origin.Inode : -1);
    if (inImage) emit.Plain(origin.Deleted ? "yes" : "no"); else emit.Absent();
    if (inImage || origin.Carved) emit.Plain(origin.Carved ? "yes" : "no"); else emit.Absent();

    emit.Plain(StoreKindName(record.Store));
    // The profile's user, from the path (a folder's name, a name in an
    // image); where no profile names one (a carved record,
    // a file outside a profile), the record's own, from its location.
    // Which of the two it is goes in the last column (user_from).
    const char* userFrom = nullptr;
    if (!record.User.empty()) {
        emit.Path(record.User, true, plain, scratch.Escaped);
        userFrom = "profile";
    } else if (record.HasUrlUser && record.UrlUserLength != 0) {
        emit.FileText(record.UrlUser());
        userFrom = "record";
    } else {
        emit.Absent();
    }
    if (record.Period.IsEmpty()) {
        emit.Absent();
        emit.Absent();
    } else {
        char date[10];
        emit.Text(std::string_view(date, FormatPeriodDate(date, record.Period.Start)));
        emit.Text(std::string_view(date, FormatPeriodDate(date, record.Period.End)));
    }

    emit.Plain(record.TypeName());
    emit.Number(record.Offset);
    emit.Number(fields.Blocks.Value);
    emit.Plain(record.StateName());
    emit.Flag(record.HashNamed);
    if (record.HashNamed == EFlag::Yes) {
        scratch.Path = HashEntryFlagsText(record.HashFlags);
        emit.Plain(scratch.Path);
    } else {
        emit.Absent();
    }
    emit.Flag(record.Allocated);
    // The header's own text, in the file's code page like the record texts.
    emit.FileText(record.FormatVersion, !record.FormatVersion.empty());

    emit.FileText(fields.Location.Value, fields.Location.Present);
    if (record.HasUrlUser) {
        emit.FileText(record.UrlUser());
        emit.FileText(record.UrlPart());
    } else {
        emit.Absent();
        emit.FileText(fields.Location.Value, fields.Location.Present && !fields.Location.Value.empty());
    }

    // True when the time has a text: its meaning and zone are shown only then.
    auto time = [&](const CRecordTime& value) {
        bool shown = false;
        emit.Formatted([&](char* out) {
            size_t length = FormatRecordTime(out, value);
            shown = length != 0;
            return length;
        });
        return shown;
    };
    auto meaning = [&](const CRecordTime& value, bool shown) {
        if (shown) emit.Plain(value.Meaning); else emit.Absent();
    };
    meaning(record.Primary, time(record.Primary));
    bool secondaryShown = time(record.Secondary);
    meaning(record.Secondary, secondaryShown);
    if (secondaryShown) {
        char zone[FORMATTED_ZONE_SIZE];
        emit.Plain(std::string_view(zone, FormatZoneText(zone, record.Secondary)));
    } else {
        emit.Absent();
    }
    time(record.Expiry);
    time(record.LastChecked);
    time(record.Unsettled);

    auto number = [&](const auto& field) {
        if (field.Present) emit.Number(field.Value); else emit.Absent(EFieldKind::Number);
    };
    number(fields.Hits);
    number(fields.UseCount);
    number(fields.CachedSize);
    number(fields.ExemptDelta);
    number(fields.SyncCount);
    number(fields.GroupOffset);
    number(fields.ValueOffset);
    number(fields.LayoutByte);
    number(fields.DirectoryIndex);
    emit.FileText(record.DirectoryName, !record.DirectoryName.empty());
    emit.FileText(fields.FileName.Value, fields.FileName.Present && !fields.FileName.Value.empty());
    emit.FileText(fields.Extension.Value, fields.Extension.Present && !fields.Extension.Value.empty());
    scratch.Path.clear();
    AppendCopyPath(scratch.Path, record);
    emit.FileText(scratch.Path, !scratch.Path.empty());
    if (fields.Flags.Present) {
        char flags[10];
        emit.Plain(std::string_view(flags, FormatHex32(flags, fields.Flags.Value)));
    } else {
        emit.Absent();
    }
    std::string_view headers = record.HeadersAreText ? fields.DataText() : std::string_view();
    emit.FileText(headers, !headers.empty());

    emit.Text(record.PageTitle, !record.PageTitle.empty());
    emit.FileText(record.FaviconUrl, !record.FaviconUrl.empty());
    emit.Text(record.FileUrl, !record.FileUrl.empty());
    emit.Text(record.OtherData, !record.OtherData.empty());

    const CDownloadRecord& download = record.Download;
    bool isDownload = record.IsDownload;
    emit.Text(download.Url.Value, isDownload && download.Url.Present);
    emit.Text(download.Referrer.Value, isDownload && download.Referrer.Present);
    emit.Text(download.Destination.Value, isDownload && download.Destination.Present);
    emit.Text(download.Publisher.Value, isDownload && download.Publisher.Present);
    if (isDownload) number(download.TotalSize); else emit.Absent(EFieldKind::Number);
    if (isDownload && download.Status.Present) {
        const char* name = DownloadStatusName(download.Status.Value);
        char text[20];
        if (*name != '\0') emit.Plain(name);
        else emit.Plain(std::string_view(text, FormatNumber(text, download.Status.Value)));
    } else {
        emit.Absent();
    }
    time(record.DownloadStart);

    number(fields.NextLeakOffset);
    number(fields.HashEntryOffset);
    number(fields.UrlHash);
    emit.Text(record.Damage, !record.Damage.empty());
    // Added after the columns of earlier versions, which keep their places.
    if (userFrom != nullptr) emit.Plain(userFrom); else emit.Absent();

    // The copy beside the record, as its file system keeps it.
    const CRecordCopy& copy = record.Copy;
    if (copy.State == ECopyState::None) emit.Absent(); else emit.Plain(CopyStateName(copy.State));
    if (copy.File != nullptr) {
        emit.Path(copy.File->Path, true, false, scratch.Escaped);
        emit.Number(copy.File->Size);
        emit.SignedNumber(copy.File->Id);
    } else {
        emit.Absent();
        emit.Absent(EFieldKind::Number);
        emit.Absent(EFieldKind::Number);
    }
    time(copy.Times->Modified);
    time(copy.Times->Accessed);
    time(copy.Times->Changed);
    time(copy.Times->Created);
    if (copy.Sha256.empty()) emit.Absent(); else emit.Plain(copy.Sha256);
}
