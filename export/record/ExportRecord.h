#pragma once
// One exported record: every field the formats write, as values that own
// what they hold (a record outlives its file's bytes). Knows nothing of text
// formats.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "export/record/StoreInfo.h"
#include "index/FileRecords.h"
#include "index/RecordData.h"
#include "index/RecordReaders.h"
#include "sources/CachedCopies.h"
#include "sources/Origin.h"


// What the record table (BW_RECORD_FIELDS, index/RecordReaders.h) says of
// how the export shows a fixed field: the run of columns it stands in (after
// which other column), NO_COLUMN where it names none, and the kinds of
// showing (NUMBER, HEX, TIME, HIDDEN), through which the expansions below and
// in export/formats/RecordFieldList.h take the lines of one kind.
enum class EColumnRun { Nowhere, AfterUrl, AfterCopyPath, AfterDownloadStart, Last };
constexpr const char* NO_COLUMN = nullptr;
// The code given for the table's time fields only; the code of another
// line is dropped unexpanded, so that it may take a time's words.
#define BW_FOR_TIME_TIME(...) __VA_ARGS__
#define BW_FOR_TIME_NUMBER(...)
#define BW_FOR_TIME_HEX(...)
#define BW_FOR_TIME_HIDDEN(...)

// Where the zone of a time the file keeps in local time came from.
enum class EZoneSource {
    Utc,      // the file keeps it in UTC
    Record,   // the offset the record itself shows (daily history holds both)
    Option,   // the offset the user gave with --zone
    Unknown,  // local time of an unknown zone: shown as it is, marked local
};

enum class ETimeEncoding { FileTime, FatTime };

// What a time of a record tells, which depends on its field, the record's
// type and the store. Each has its text (the meaning columns) and the name
// timelines give it (TimeMeaningText, TimelineDescription).
enum class ETimeMeaning : uint8_t {
    None,                // no time here
    LastAccess,          // cache and cookies, the time at 0x10
    LastModified,        // cache and cookies, the time at 0x08
    LastVisit,           // history
    LastVisitLocal,      // periodic history, the time at 0x08, kept in local time
    IndexFileCreation,   // weekly history, the time at 0x10: not a visit
    Expiry,
    LastChecked,
    Unsettled,           // last cache synchronization or entry creation: not settled which
    DownloadStart,
    PrimaryUnknown,      // a store whose times are not known: the time at 0x10
    SecondaryUnknown,    // and the one at 0x08
    CopyModified,        // the cached copy's file-system times
    CopyAccessed,
    CopyChanged,
    CopyCreated,
};

// "last access", ...: the text the export writes for a meaning ("" for None).
const char* TimeMeaningText(ETimeMeaning meaning);
// The name timelines give the meaning ("Last Access Time"); its text where
// they have none. Meanings of one name give the same pointer.
const char* TimelineDescription(ETimeMeaning meaning);

// One time of a record, with its meaning, zone and damage.
struct CRecordTime {
    CRecordTime() = default;
    explicit CRecordTime(const char* field) : Field(field) {}
    const char* Field = "";     // the column that shows it ("primary_time", ...)
    ETimeMeaning Meaning = ETimeMeaning::None;
    ETimeEncoding Encoding = ETimeEncoding::FileTime;
    uint64_t Stored = 0;        // as the file holds it (a FAT value in its low 32 bits)
    bool Present = false;       // the record's layout holds it and it could be read
    bool Never = false;         // a value that means "never" (an expiry)
    EFieldDamage Damage = EFieldDamage::None;
    EZoneSource Zone = EZoneSource::Utc;
    int64_t OffsetMinutes = 0;  // east of UTC, for Record and Option
    // The UTC value as a FILETIME, when it is known; Stored for a UTC time.
    // 0 for no time (absent, zero, never, or a FAT value that is no date).
    uint64_t Utc() const;
    bool IsUtcKnown() const { return Zone != EZoneSource::Unknown; }
    bool HoldsTime() const { return Present && !Never && Stored != 0; }
};

// Where a cache record's copy is: None for a record that names none (or
// of another store), Unknown where the source holds only the index file.
enum class ECopyState { None, Unknown, Absent, Present, Deleted };
const char* CopyStateName(ECopyState state);  // "present", ...; "" for None

// A copy's own four file-system times, UTC.
struct CCopyTimes {
    CRecordTime Modified{"cached_file_modified"}, Accessed{"cached_file_accessed"}, Changed{"cached_file_changed"},
        Created{"cached_file_created"};
};
extern const CCopyTimes NO_COPY_TIMES;

// What the exporter knows of one file, shared by all of its records.
struct CExportFile {
    COrigin Origin;
    std::string FormatVersion;  // the header's version text; empty when carved
    EStoreKind Store = EStoreKind::Cache;
    std::string User;           // the profile's user, from the path
    CPeriod Period;             // from the folder
    // The origin's paths are written as they are (no byte to escape), told
    // once for the file rather than at every record.
    bool PlainPaths = false;
    // The files beside it, for a cache store whose source has them; null otherwise.
    std::shared_ptr<const CCopyFolder> Copies;
    // Their file-system times as the record's times are, made once for the
    // folder: a record that finds its copy points at them.
    std::unordered_map<const CLayerFile*, CCopyTimes> CopyTimes;
};

// The copy a cache record names, as its file system keeps it.
struct CRecordCopy {
    ECopyState State = ECopyState::None;
    const CLayerFile* File = nullptr;               // Present and Deleted: in File's folder of copies
    const CCopyTimes* Times = &NO_COPY_TIMES;       // in File's CopyTimes when found
    std::string Sha256;                             // when asked for, and it could be read whole
};

struct CExportRecord {
    std::shared_ptr<const CExportFile> File;
    const COrigin* Origin = nullptr;  // File's
    EStoreKind Store = EStoreKind::Cache;
    std::string_view User;            // File's
    CPeriod Period;                   // periodic history only: the folder's, else the location's
    uint64_t Offset = 0;              // in the file, or in the scanned image when carved
    ERecordState State = ERecordState::Live;
    EFlag HashNamed = EFlag::Unknown;
    uint32_t HashFlags = 0;           // of the entry that names it
    EFlag Allocated = EFlag::Unknown;
    // TextWeight, kept by whoever fills the record (0: not kept), beside
    // State: the thread that batches records for formatting then reads one
    // line of a record that another processor filled, not five.
    size_t Weight = 0;
    std::string_view FormatVersion;   // File's
    CRecordValue Fields;
    // The location split into user and URL (history and cookies only), as
    // places in Fields.Location.
    bool HasUrlUser = false;
    size_t UrlUserAt = 0, UrlUserLength = 0, UrlPartAt = 0;
    std::string DirectoryName;        // empty when the record names none
    // Each time with the name of its column, which it keeps through a reset:
    // the table's times under their members' names (PrimaryTime at 0x10,
    // SecondaryTime at 0x08, ...; SetLayoutTimes), then the download's.
#define BW_EXPORT_TIME(member, type, url52, url47, leak, redr, kind, ...) BW_FOR_TIME_##kind(BW_EXPORT_TIME_OF(member, __VA_ARGS__))
#define BW_EXPORT_TIME_OF(member, run, column, ...) CRecordTime member{column};
    BW_RECORD_FIELDS(BW_EXPORT_TIME)
#undef BW_EXPORT_TIME
#undef BW_EXPORT_TIME_OF
    CRecordTime DownloadStart{"download_start"};
    bool HeadersAreText = false;      // cache records keep the HTTP response header there
    // History record data.
    std::string PageTitle;            // UTF-8
    std::string FaviconUrl;           // the file's 8-bit text
    std::string FileUrl;              // UTF-8
    std::string OtherData;            // the other entries, "0xTT/0xVV:value; ..." (UTF-8)
    // Download record data, for "iedownload:" records.
    bool IsDownload = false;
    CDownloadRecord Download;
    // Every field that could not be read whole: "name: why; ...".
    std::string Damage;
    CRecordCopy Copy;

    bool IsRedirect() const;
    const char* TypeName() const;
    const char* StateName() const;
    std::string_view UrlUser() const;
    std::string_view UrlPart() const;
    // About the bytes it holds and makes: its texts, and the fixed fields.
    size_t TextWeight() const;
    size_t KnownWeight() const { return Weight != 0 ? Weight : TextWeight(); }
    // The table's times, first among Times().
#define BW_COUNT_TIME(member, type, url52, url47, leak, redr, kind, ...) BW_FOR_TIME_##kind(+1)
    static constexpr size_t LAYOUT_TIMES = 0 BW_RECORD_FIELDS(BW_COUNT_TIME);
#undef BW_COUNT_TIME
    static constexpr size_t OWN_TIMES = LAYOUT_TIMES + 1;  // the record's own, before the copy's
    // Every time of the record, in column order, for formats that list them
    // all: the table's, the download's, the copy's file-system times last.
    std::array<const CRecordTime*, OWN_TIMES + 4> Times() const {
#define BW_TIME_AT(member, type, url52, url47, leak, redr, kind, ...) BW_FOR_TIME_##kind(&member,)
        return {BW_RECORD_FIELDS(BW_TIME_AT) &DownloadStart,
                &Copy.Times->Modified, &Copy.Times->Accessed, &Copy.Times->Changed, &Copy.Times->Created};
#undef BW_TIME_AT
    }
};

const char* FlagName(EFlag flag);  // "yes", "no", or "" when unknown

// The record's times that the table holds, from its Fields: each with its
// encoding (a FILETIME where the record's layout gives it 8 bytes, a FAT
// date-time where 4), its value and damage, and the meaning the table gives
// it (a time of meaning None keeps its own, which depends on the store). In
// an expiry, a value meaning never is Never; in another FAT time, all ones
// is no time.
void SetLayoutTimes(CExportRecord& record);

// Every field of a record back to its default but File and Fields (the
// record reader resets every one of Fields before it reads); the strings
// keep their room.
void ResetRecord(CExportRecord& record);
