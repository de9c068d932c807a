/*
 * Turns the time events that VisitRecordTimes builds into what event formats write: ISO 8601 text,
 * microseconds since 1970, zone text and timeline names. The text formatters write into the
 * caller's buffer and return a length, adding no terminator of their own to the literals they
 * copy.
 */
#include "export/formats/RecordTimes.h"

#include <cstring>

size_t CEventTime::FormatUtc(char* out) const {
    if (Status == ETimeStatus::NotATime) {
        static const char epoch[] = "1970-01-01T00:00:00Z";
        memcpy(out, epoch, sizeof epoch - 1);
        return sizeof epoch - 1;
    }
    // Nothing is written for an unplaced time, so the caller must go by the length.
    if (Status != ETimeStatus::Placed) return 0;
    if (Precise) return FormatIsoFileTime(out, Utc, true);
    // A FAT time is kept to the second: no fraction it does not have.
    size_t length = FormatIsoFileTime(out, Utc, true);
    // "2024-01-02T03:04:06.0000000Z" has 28 characters: the point at index 19 becomes Z, and 20
    // are kept.
    out[length - 9] = 'Z';  // in place of ".0000000Z"
    return length - 8;
}

int64_t CEventTime::UnixMicroseconds() const {
    if (Status == ETimeStatus::NotATime) return 0;
    // Dividing while still unsigned rounds down before 1970 too: one 100 ns tick before the epoch
    // gives -1, not 0.
    return static_cast<int64_t>(Utc / 10) - SECONDS_1601_TO_1970 * 1000000;
}

size_t CEventTime::FormatZone(char* out) const {
    if (Zone != nullptr) return FormatZoneText(out, *Zone);
    memcpy(out, "UTC", 3);
    return 3;
}

const char* TimelineDescription(const char* meaning) {
    static const struct {
        const char* Meaning;
        const char* Description;
    } names[] = {
        {"last access", "Last Access Time"},
        {"last modified", "Content Modification Time"},
        {"last visit", "Last Visited Time"},
        {"last visit (local time)", "Last Visited Time"},
        {"index file creation (not a visit)", "Index File Creation Time"},
        {"expiry", "Expiration Time"},
        {"last checked", "Last Checked Time"},
        {"meaning unsettled (last cache synchronization or entry creation)", "Unsettled Meaning Time"},
        {"download start", "Download Start Time"},
        {"cached file modified", "Cached File Modification Time"},
        {"cached file accessed", "Cached File Access Time"},
        {"cached file changed", "Cached File Metadata Change Time"},
        {"cached file created", "Cached File Creation Time"},
    };
    for (const auto& name : names)
        if (strcmp(name.Meaning, meaning) == 0) return name.Description;
    // An unlisted meaning comes back as the caller's own pointer, valid only as long as that
    // string.
    return meaning;
}

CEventTime NotATimeEvent() {
    CEventTime event;
    event.Description = NOT_A_TIME;
    event.Status = ETimeStatus::NotATime;
    return event;
}

const char* TimelineDataType(const CExportRecord& record) {
    // Asked first, so a redirect never reaches the type name; any other type but LEAK counts as a
    // URL.
    if (record.IsRedirect()) return "msiecf:redirected";
    return strcmp(record.TypeName(), "LEAK") == 0 ? "msiecf:leak" : "msiecf:url";
}

void CTimelineCounts::Report(const std::function<void(const std::string& what)>& say) const {
    if (ZoneUnknown != 0)
        say(std::to_string(ZoneUnknown) + " local times of unknown zone left off the timeline (--zone OFFSET places them)");
    if (Damaged != 0) say(std::to_string(Damaged) + " damaged times (no date and time) left off the timeline");
    // The SQLite writer sets NotATimeWritten only when no time range is set; with a range these
    // records get no event.
    if (RecordsWithoutEvent != 0)
        say(std::to_string(RecordsWithoutEvent) + " records hold no time the timeline can place" +
            (NotATimeWritten ? "; each is one \"Not a time\" event (timestamp 0)" : ""));
}
