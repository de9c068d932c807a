#pragma once
// The times of an exported record as timeline events: one for each time
// column the record holds a value in, and one for each instant of one
// meaning (a history record keeps its visit twice, and a count of visits
// must not double). The event formats (Timesketch, the SQLite events table)
// and the time filters walk this one list (CExportRecord::Times), so that a
// new time reaches all of them from its line in the record table (or, for a
// time the export computes, its line in Times).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <cstdio>
#include <cstring>

#include "export/record/ExportRecord.h"
#include "export/record/TimeText.h"
#include "export/formats/RecordFieldList.h"

enum class ETimeStatus {
    Placed,       // UTC known: goes on the timeline
    ZoneUnknown,  // a local time of an unknown zone (--zone places it)
    Damaged,      // a value that is no date and time
    NotATime,     // the one event of a record that holds no time to place
};

struct CEventTime {
    const char* Column = "";       // the time's column, as in FIELD_NAMES
    const char* Description = "";  // the time's meaning as timelines name it (TimelineDescription)
    ETimeStatus Status = ETimeStatus::Placed;
    uint64_t Utc = 0;              // 100 ns since 1601, UTC (Placed only)
    bool Precise = false;          // a file time (100 ns), not a FAT time (2 s)
    const CRecordTime* Zone = nullptr;  // the file time's zone; nullptr for FAT times (UTC)

    // ISO 8601 with "Z" (7 fractional digits for a file time), written at
    // out (FORMATTED_TIME_SIZE bytes of room); returns its length.
    size_t FormatUtc(char* out) const;
    // Microseconds since 1970-01-01 UTC (floor); 0 for NotATime.
    int64_t UnixMicroseconds() const;
    // "UTC", "+01:00 (from record)", ... at out (FORMATTED_ZONE_SIZE bytes).
    size_t FormatZone(char* out) const;
};

// The event of a record that holds no time the timeline can place (a
// redirect, a LEAK record without times): as plaso's timelines carry such a
// record, "Not a time" at timestamp 0, so that a count of the records a
// timeline holds (of a domain, say) finds it too. No column, no zone.
constexpr const char* NOT_A_TIME = "Not a time";
CEventTime NotATimeEvent();

// The record type as timelines name it: "msiecf:url", "msiecf:leak", "msiecf:redirected".
const char* TimelineDataType(const CExportRecord& record);

// File times outside what ISO 8601's four-digit years hold (after 9999) are
// damaged: no timeline takes them.
constexpr uint64_t FILE_TIME_YEAR_10000 = 2650467744000000000ULL;

// Calls visit.Time(const CEventTime&) for each time the record holds, in
// column order; no call for an absent or empty time (0, or "never"), nor for
// a placed time of the same description and instant as one before it. The
// copy's file-system times come last, unless ownOnly.
template <class Visitor>
void VisitRecordTimes(const CExportRecord& record, Visitor& visit, bool ownOnly = false) {
    if (record.IsRedirect()) return;
    auto times = record.Times();
    constexpr size_t TIMES = std::tuple_size<decltype(times)>::value;
    uint64_t placedUtc[TIMES];
    const char* placedDescription[TIMES];
    size_t placed = 0;
    size_t count = ownOnly || record.Copy.File == nullptr ? CExportRecord::OWN_TIMES : TIMES;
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
        if (event.Status == ETimeStatus::Placed) {
            bool repeated = false;
            for (size_t i = 0; i < placed && !repeated; ++i)
                repeated = placedUtc[i] == event.Utc && placedDescription[i] == event.Description;
            if (repeated) continue;
            placedUtc[placed] = event.Utc;
            placedDescription[placed++] = event.Description;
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
    bool NotATimeWritten = false;      // each of them is one NotATimeEvent (no range is set)
    void Count(const CEventTime& event) {
        if (event.Status == ETimeStatus::ZoneUnknown) ++ZoneUnknown;
        else if (event.Status == ETimeStatus::Damaged) ++Damaged;
    }
    // One line each on report, for what is not zero.
    // Says what was left off, through the export's one report channel.
    void Report(const std::function<void(const std::string& what)>& say) const;
};
