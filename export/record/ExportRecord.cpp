#include "export/record/ExportRecord.h"

#include <initializer_list>
#include <iterator>

#include "export/record/TimeText.h"
#include "index/RecordTimes.h"

uint64_t CRecordTime::Utc() const {
    if (!HoldsTime()) return 0;
    uint64_t stored = Stored;
    if (Encoding == ETimeEncoding::FatTime) {
        int64_t seconds = 0;
        if (!FatTimeToUnixSeconds(static_cast<uint32_t>(Stored), seconds)) return 0;
        stored = static_cast<uint64_t>(seconds + 11644473600LL) * TICKS_PER_SECOND;
    }
    if (Stored == UINT64_MAX) return 0;
    if (Zone != EZoneSource::Record && Zone != EZoneSource::Option) return stored;
    int64_t shift = OffsetMinutes * TICKS_PER_MINUTE;
    // A shift that would leave the range of file times leaves the time unknown.
    if (shift > 0 && stored < static_cast<uint64_t>(shift)) return 0;
    if (shift < 0 && UINT64_MAX - stored < static_cast<uint64_t>(-shift)) return 0;
    return stored - static_cast<uint64_t>(shift);
}

bool CExportRecord::IsRedirect() const { return Fields.Kind == ERecordKind::Redirect; }

const char* CExportRecord::TypeName() const {
    switch (Fields.Kind) {
    case ERecordKind::Url: return "URL";
    case ERecordKind::Leak: return "LEAK";
    default: return "REDR";
    }
}

const char* CExportRecord::StateName() const {
    switch (State) {
    case ERecordState::Live: return "live";
    case ERecordState::Deleted: return "deleted";
    case ERecordState::HashOnly: return "hash-only";
    default: return "carved";
    }
}

std::string_view CExportRecord::UrlUser() const {
    return std::string_view(Fields.Location.Value).substr(UrlUserAt, UrlUserLength);
}

std::string_view CExportRecord::UrlPart() const { return std::string_view(Fields.Location.Value).substr(UrlPartAt); }

namespace {
// Timelines name the visit the same whichever zone it is kept in.
constexpr const char LAST_VISITED_TIME[] = "Last Visited Time";

struct CTimeMeaningName {
    const char* Text;
    const char* Description;  // nullptr: the text
};
// In the order of ETimeMeaning.
constexpr CTimeMeaningName TIME_MEANINGS[] = {
    {"", nullptr},
    {"last access", "Last Access Time"},
    {"last modified", "Content Modification Time"},
    {"last visit", LAST_VISITED_TIME},
    {"last visit (local time)", LAST_VISITED_TIME},
    {"index file creation (not a visit)", "Index File Creation Time"},
    {"expiry", "Expiration Time"},
    {"last checked", "Last Checked Time"},
    {"meaning unsettled (last cache synchronization or entry creation)", "Unsettled Meaning Time"},
    {"download start", "Download Start Time"},
    {"primary (meaning unknown)", nullptr},
    {"secondary (meaning unknown)", nullptr},
    {"cached file modified", "Cached File Modification Time"},
    {"cached file accessed", "Cached File Access Time"},
    {"cached file changed", "Cached File Metadata Change Time"},
    {"cached file created", "Cached File Creation Time"},
};
static_assert(std::size(TIME_MEANINGS) == static_cast<size_t>(ETimeMeaning::CopyCreated) + 1,
              "a meaning added to ETimeMeaning needs its names here");
}  // namespace

const char* TimeMeaningText(ETimeMeaning meaning) { return TIME_MEANINGS[static_cast<size_t>(meaning)].Text; }

const char* TimelineDescription(ETimeMeaning meaning) {
    const CTimeMeaningName& name = TIME_MEANINGS[static_cast<size_t>(meaning)];
    return name.Description != nullptr ? name.Description : name.Text;
}

const CCopyTimes NO_COPY_TIMES;

const char* CopyStateName(ECopyState state) {
    switch (state) {
    case ECopyState::Unknown: return "unknown";
    case ECopyState::Absent: return "absent";
    case ECopyState::Present: return "present";
    case ECopyState::Deleted: return "deleted";
    default: return "";
    }
}

const char* FlagName(EFlag flag) { return flag == EFlag::Yes ? "yes" : flag == EFlag::No ? "no" : ""; }

size_t CExportRecord::TextWeight() const {
    return 512 + Fields.Location.Value.size() + Fields.FileName.Value.size() + Fields.Data.Value.size() +
           PageTitle.size() + OtherData.size();
}

namespace {

template <class T>
void SetLayoutTime(CRecordTime& time, const CField<T>& value, uint8_t width, ETimeMeaning meaning) {
    bool fileTime = width == 8;
    time.Encoding = fileTime ? ETimeEncoding::FileTime : ETimeEncoding::FatTime;
    time.Stored = value.Value;
    time.Present = value.Present;
    time.Damage = value.Damage;
    if (meaning != ETimeMeaning::None) time.Meaning = meaning;
    if (meaning == ETimeMeaning::Expiry)
        time.Never = value.Present && (fileTime ? IsNeverFileTime(value.Value) : value.Value == FAT_NEVER);
    else if (!fileTime && value.Value == FAT_NEVER)
        time.Present = false;
}

}  // namespace

void SetLayoutTimes(CExportRecord& record) {
    const CRecordValue& fields = record.Fields;
    const CRecordLayout& layout = LayoutOf(fields.Signature, fields.Version);
#define BW_SET_TIME(member, type, url52, url47, leak, redr, kind, ...) BW_FOR_TIME_##kind(BW_SET_TIME_OF(member, __VA_ARGS__))
#define BW_SET_TIME_OF(member, run, column, meaning, ...) \
    SetLayoutTime(record.member, fields.member, layout.member##Width, ETimeMeaning::meaning);
    BW_RECORD_FIELDS(BW_SET_TIME)
#undef BW_SET_TIME
#undef BW_SET_TIME_OF
}

// Every field back to its default, field by field: copying an empty record
// over a used one cost a call per string, about half of what reading the
// record costs. The strings keep their room.
void ResetRecord(CExportRecord& record) {
    // A member added to the record by hand must be reset here too; the
    // table's fields (in Fields, and their times) are reset from the table,
    // so that a line added there leaves this size as it is.
    constexpr size_t HAND_RESET_SIZE = 696;
    static_assert(sizeof(void*) != 8 || sizeof(CExportRecord) - sizeof(CRecordValue) -
                                                CExportRecord::LAYOUT_TIMES * sizeof(CRecordTime) == HAND_RESET_SIZE,
                  "reset the new member below");
    // File stays: the next record is nearly always of the same file, and
    // keeping it spares two atomic count changes a record (each waits for
    // every store before it). The filler sets it.
    record.Origin = nullptr;
    record.Store = EStoreKind::Cache;
    record.User = std::string_view();
    record.Period.Start.clear();
    record.Period.End.clear();
    record.Offset = 0;
    record.State = ERecordState::Live;
    record.HashNamed = EFlag::Unknown;
    record.HashFlags = 0;
    record.Allocated = EFlag::Unknown;
    record.Weight = 0;
    record.FormatVersion = std::string_view();
    // Fields stay: the record reader sets every one back before it reads.
    record.HasUrlUser = false;
    record.UrlUserAt = record.UrlUserLength = record.UrlPartAt = 0;
    record.DirectoryName.clear();
#define BW_RESET_TIME(member, type, url52, url47, leak, redr, kind, ...) BW_FOR_TIME_##kind(BW_RESET_TIME_OF(member, __VA_ARGS__))
#define BW_RESET_TIME_OF(member, run, column, ...) record.member = CRecordTime(column);
    BW_RECORD_FIELDS(BW_RESET_TIME)
#undef BW_RESET_TIME
#undef BW_RESET_TIME_OF
    record.DownloadStart = CRecordTime(record.DownloadStart.Field);
    record.HeadersAreText = false;
    record.PageTitle.clear();
    record.FaviconUrl.clear();
    record.FileUrl.clear();
    record.OtherData.clear();
    record.IsDownload = false;
    record.Download.Status.SetUnread();
    record.Download.StartTime.SetUnread();
    record.Download.TotalSize.SetUnread();
    record.Download.Publisher.SetUnread();
    record.Download.Referrer.SetUnread();
    record.Download.Url.SetUnread();
    record.Download.Destination.SetUnread();
    record.Damage.clear();
    record.Copy.State = ECopyState::None;
    // Most records find no copy: nothing more of it was set.
    if (record.Copy.File != nullptr) {
        record.Copy.File = nullptr;
        record.Copy.Times = &NO_COPY_TIMES;
        record.Copy.Sha256.clear();
    }
}

