#include "export/formats/RecordFieldList.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "export/formats/RecordWriter.h"

#include "export/formats/TimeText.h"

const char* const FIELD_NAMES[FIELD_COUNT] = {
    "source_path", "image", "partition_offset", "partition_sector", "fs_path", "inode", "file_deleted", "carved",
    "store", "user", "period_start", "period_end",
    "record_type", "offset", "blocks", "state", "hash_named", "hash_flags", "allocated", "format_version",
    "location", "url_user", "url",
    "primary_time", "primary_meaning", "secondary_time", "secondary_meaning", "secondary_zone",
    "expiry", "last_checked", "unsettled_meaning_time",
    "hits", "use_count", "cached_size", "exempt_delta", "sync_count", "group_offset", "value_offset", "entry_layout",
    "directory_index", "directory_name", "file_name", "file_extension", "copy_path", "flags", "response_headers",
    "page_title", "favicon_url", "file_url", "history_data_other",
    "download_url", "download_referrer", "download_destination", "download_publisher", "download_size",
    "download_status", "download_start",
    "next_leak_offset", "redirect_hash_entry", "redirect_url_hash",
    "damage", "user_from",
    "cached_file", "cached_file_path", "cached_file_size", "cached_file_id", "cached_file_modified",
    "cached_file_accessed", "cached_file_changed", "cached_file_created", "cached_file_sha256",
};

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

void AppendCopyPath(std::string& out, const CExportRecord& record) {
    if (record.Fields.FileName.Value.empty()) return;
    if (!record.DirectoryName.empty()) {
        out.append(record.DirectoryName);
        out += '/';
    }
    out.append(record.Fields.FileName.Value);
}

size_t FormatRecordTime(char* out, const CRecordTime& time) {
    if (time.Never) {
        memcpy(out, "never", 5);
        return 5;
    }
    if (!time.HoldsTime()) return 0;
    if (time.Encoding == ETimeEncoding::FatTime) return FormatFatTime(out, static_cast<uint32_t>(time.Stored));
    if (time.IsUtcKnown()) {
        uint64_t utc = time.Utc();
        return utc != 0 ? FormatIsoFileTime(out, utc, true) : 0;
    }
    return FormatIsoFileTime(out, time.Stored, false);
}

size_t FormatZoneText(char* out, const CRecordTime& time) {
    auto put = [&](size_t at, std::string_view text) {
        memcpy(out + at, text.data(), text.size());
        return at + text.size();
    };
    switch (time.Zone) {
    case EZoneSource::Utc: return put(0, "UTC");
    case EZoneSource::Record: return put(FormatZoneOffset(out, time.OffsetMinutes), " (from record)");
    case EZoneSource::Option: return put(FormatZoneOffset(out, time.OffsetMinutes), " (from --zone)");
    default: return put(0, "local (zone unknown)");
    }
}

size_t CExportRecord::TextWeight() const {
    return 512 + Fields.Location.Value.size() + Fields.FileName.Value.size() + Fields.Data.Value.size() +
           PageTitle.size() + OtherData.size();
}

namespace {
// Every field back to its default, field by field: copying an empty record
// over a used one cost a call per string, about half of what reading the
// record costs. The strings keep their room.
void SetBack(CExportRecord& record) {
    // A field added to a record must be set back here too.
    static_assert(sizeof(void*) != 8 || sizeof(CExportRecord) == 1392, "set the new field back below");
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
    for (CRecordTime* time : {&record.Primary, &record.Secondary, &record.Expiry, &record.LastChecked,
                              &record.Unsettled, &record.DownloadStart})
        *time = CRecordTime();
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
    record.MadeAhead.clear();
}
}  // namespace

void SetBackRecord(CExportRecord& record) { SetBack(record); }

std::unique_ptr<CExportRecord> CRecordWriter::NewRecord() {
    std::unique_ptr<CExportRecord> record = NewRecordToSetBack();
    SetBack(*record);
    return record;
}

std::unique_ptr<CExportRecord> CRecordWriter::NewRecordToSetBack() {
    if (Spares.empty()) return std::make_unique<CExportRecord>();
    std::unique_ptr<CExportRecord> record = std::move(Spares.back());
    Spares.pop_back();
    return record;
}

void CRecordWriter::KeepSparesUntilExit() {
    // Never destroyed, so still reachable at exit: no leak.
    static auto* const kept = new std::vector<std::unique_ptr<CExportRecord>>();
    for (auto& record : Spares) kept->push_back(std::move(record));
    Spares.clear();
}

void CRecordWriter::Recycle(std::unique_ptr<CExportRecord> record) {
    // Enough for the records in flight; more would only hold memory.
    if (Spares.size() < 4096) Spares.push_back(std::move(record));
}
