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

// Splits a file time into Gregorian calendar fields; false for 2^63 or more.
bool FileTimeToCalendar(uint64_t fileTime, CSystemTime* fields);
