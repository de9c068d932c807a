#pragma once
// File times: unsigned counts of 100-nanosecond intervals since
// 1601-01-01 00:00 UTC.
#include <cstdint>

struct CSystemTime {
    uint16_t Year;
    uint16_t Month;
    uint16_t DayOfWeek;  // 0 = Sunday
    uint16_t Day;
    uint16_t Hour;
    uint16_t Minute;
    uint16_t Second;
    uint16_t Milliseconds;
};

// Shifts a UTC file time by the offset of the local zone in force now.
// False when the shifted value has no calendar date (below zero, or 2^63 or more).
bool FileTimeToLocal(uint64_t utc, uint64_t* local);

// The shift of FileTimeToLocal by an offset given in ticks, exact: false
// when the shifted value has no calendar date.
bool ShiftFileTime(uint64_t utc, int64_t offsetTicks, uint64_t* local);

// The local zone for a run of many conversions. The offset in force is a
// function of the zone and of the clock's second (zones change offset on
// whole seconds only), so the system is asked for it once for each second
// of the clock that a conversion sees, and a conversion within that second
// is arithmetic. Each asking takes up the zone afresh: a changed zone, TZ
// or a system zone setting, counts from the next second on.
class CLocalZone {
public:
    // As FileTimeToLocal, with the offset in force now.
    bool ToLocal(uint64_t utc, uint64_t* local);
    // As ToLocal, with clockSecond (seconds since 1970, UTC) taken as now.
    bool ToLocalAt(uint64_t utc, int64_t clockSecond, uint64_t* local);

private:
    bool Known = false;
    int64_t Second = 0;       // the clock second the offset was asked for
    bool HasOffset = false;   // whether the system gave one for it
    int64_t OffsetTicks = 0;  // local minus UTC, in 100 ns ticks
};

// For a process that wants one local zone for its whole run, before its
// threads start: where TZ is unset, names the system's zone file in it, so
// that the C library reads the zone once. Unset, it looks the file up again
// at every local-time conversion (a disk image's FAT walk makes thousands).
// The zone is the same either way; only a later change of the system's zone
// is no longer taken up. Nothing where TZ is set, where there is no such
// file, or on Windows.
void HoldLocalZoneForRun();

// Seconds since 1970 (UTC) on the system clock.
int64_t ClockSecond();
// The local zone's offset from UTC in ticks, in force at clockSecond; false
// when the system gives none. On Windows the system's bias in force now,
// whatever clockSecond names.
bool ZoneOffsetTicksAt(int64_t clockSecond, int64_t* ticks);

// Splits a file time into Gregorian calendar fields; false for 2^63 or more.
bool FileTimeToCalendar(uint64_t fileTime, CSystemTime* fields);
