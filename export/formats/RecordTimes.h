#pragma once
// The times of an exported record as timeline events: one for each time
// column the record holds a value in. The event formats (Timesketch, the
// SQLite events table) and the time filters walk this one list, so that a
// new time column needs one line here to reach all of them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <cstdio>

#include "export/formats/ExportRecord.h"
#include "export/formats/TimeText.h"
#include "export/formats/RecordFieldList.h"

enum class ETimeStatus {
    Placed,       // UTC known: goes on the timeline
    ZoneUnknown,  // a local time of an unknown zone (--zone places it)
    Damaged,      // a value that is no date and time
};

struct CEventTime {
    const char* Column = "";       // the time's column, as in FIELD_NAMES
    const char* Description = "";  // the time's meaning as timelines name it
    ETimeStatus Status = ETimeStatus::Placed;
    uint64_t Utc = 0;              // 100 ns since 1601, UTC (Placed only)
    bool Precise = false;          // a file time (100 ns), not a FAT time (2 s)
    const CRecordTime* Zone = nullptr;  // the file time's zone; nullptr for FAT times (UTC)

    // ISO 8601 with "Z" (7 fractional digits for a file time), written at
    // out (FORMATTED_TIME_SIZE bytes of room); returns its length.
    size_t FormatUtc(char* out) const;
    // Microseconds since 1970-01-01 UTC (floor).
    int64_t UnixMicroseconds() const;
    // "UTC", "+01:00 (from record)", ... at out (FORMATTED_ZONE_SIZE bytes).
    size_t FormatZone(char* out) const;
};

// The timeline's name for one of the exporter's meanings ("last access" is
// "Last Access Time"); the meaning itself when it has none.
const char* TimelineDescription(const char* meaning);

// The record type as timelines name it: "msiecf:url", "msiecf:leak", "msiecf:redirected".
const char* TimelineDataType(const CExportRecord& record);

// File times outside what ISO 8601's four-digit years hold (after 9999) are
// damaged: no timeline takes them.
constexpr uint64_t FILE_TIME_YEAR_10000 = 2650467744000000000ULL;

// Calls visit.Time(const CEventTime&) for each time the record holds, in
// column order; no call for an absent or empty time (0, or "never"). The
// copy's file-system times come last, unless ownOnly.
template <class Visitor>
void VisitRecordTimes(const CExportRecord& record, Visitor& visit, bool ownOnly = false) {
    if (record.IsRedirect()) return;
    auto times = record.Times();
    size_t count = ownOnly || record.Copy.File == nullptr ? CExportRecord::OWN_TIMES : times.size();
    for (size_t i = 0; i < count; ++i) {
        const CRecordTime* time = times[i];
        if (!time->HoldsTime()) continue;
        CEventTime event;
        event.Column = time->Field;
        event.Description = TimelineDescription(time->Meaning);
        event.Precise = time->Encoding == ETimeEncoding::FileTime;
        event.Zone = event.Precise ? time : nullptr;
        if (time->Damage != EFieldDamage::None) {
            event.Status = ETimeStatus::Damaged;
        } else if (!time->IsUtcKnown()) {
            event.Status = ETimeStatus::ZoneUnknown;
        } else {
            event.Utc = time->Utc();
            if (event.Utc == 0 || event.Utc >= FILE_TIME_YEAR_10000) event.Status = ETimeStatus::Damaged;
        }
        visit.Time(event);
    }
}

// A range of UTC file times (100 ns since 1601), each end included.
struct CTimeRange {
    bool HasSince = false;
    bool HasUntil = false;
    uint64_t Since = 0;
    uint64_t Until = UINT64_MAX;
    bool IsSet() const { return HasSince || HasUntil; }
    bool Contains(uint64_t utc) const { return utc >= Since && utc <= Until; }
};

// The times an event format could not place, told once at the end of a run.
struct CTimelineCounts {
    uint64_t ZoneUnknown = 0;
    uint64_t Damaged = 0;
    uint64_t RecordsWithoutEvent = 0;  // no time at all to place (redirects, empty times)
    void Count(const CEventTime& event) {
        if (event.Status == ETimeStatus::ZoneUnknown) ++ZoneUnknown;
        else if (event.Status == ETimeStatus::Damaged) ++Damaged;
    }
    // One line each on report, for what is not zero.
    // Says what was left off, through the export's one report channel.
    void Report(const std::function<void(const std::string& what)>& say) const;
};
