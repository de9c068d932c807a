#include "export/formats/RecordFieldList.h"

#include <cstring>

#include "export/TimeText.h"

const char* const FIELD_NAMES[FIELD_COUNT] = {
    "source_path", "image", "partition_offset", "partition_sector", "fs_path", "inode", "file_deleted", "carved",
    "store", "user", "period_start", "period_end",
    "record_type", "offset", "blocks", "state", "hash_named", "allocated", "format_version",
    "location", "url_user", "url",
    "primary_time", "primary_meaning", "secondary_time", "secondary_meaning", "secondary_zone",
    "expiry", "last_checked", "hits", "cached_size",
    "directory_index", "directory_name", "file_name", "copy_path", "flags", "response_headers",
};

void AppendCopyPath(std::string& out, const CExportRecord& record) {
    if (record.Fields.FileName.empty()) return;
    if (!record.DirectoryName.empty()) {
        out.append(record.DirectoryName);
        out += '/';
    }
    out.append(record.Fields.FileName);
}

size_t FormatRecordTime(char* out, const CRecordTime& time) {
    if (time.IsUtcKnown()) {
        uint64_t utc = time.Utc();
        return utc != 0 ? FormatFileTime(out, utc, true) : 0;
    }
    return FormatFileTime(out, time.Stored, false);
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
