#pragma once
// The index file's clock, FILETIME: 100 ns ticks since 1601-01-01 UTC, and
// the proleptic Gregorian calendar its days are split by.
#include <cstdint>

constexpr uint64_t TICKS_PER_SECOND = 10000000u;
constexpr int64_t SECONDS_PER_DAY = 86400;
// The largest value the system's own conversions take (the sign bit clear).
constexpr uint64_t LARGEST_FILE_TIME = 0x7FFFFFFFFFFFFFFFull;
// 1601-01-01 to 1970-01-01.
constexpr int64_t DAYS_1601_TO_1970 = 134774;
constexpr int64_t SECONDS_1601_TO_1970 = DAYS_1601_TO_1970 * SECONDS_PER_DAY;

// Days since 1970-01-01 of a civil date (Howard Hinnant's days_from_civil).
constexpr int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    uint64_t yearOfEra = static_cast<uint64_t>(year - era * 400);
    uint64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    uint64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

struct CCivilDate {
    int64_t Year;
    unsigned Month, Day;
};

// The civil date of a day counted from 1970-01-01, exact for every day.
constexpr CCivilDate CivilFromDays(int64_t days) {
    // Counted from 0000-03-01, the start of a 400-year era whose years begin
    // in March, so that each leap day falls at the end of its year.
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    uint64_t dayOfEra = static_cast<uint64_t>(days - era * 146097);
    uint64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    uint64_t monthIndex = (5 * dayOfYear + 2) / 153;  // 0 = March
    CCivilDate date{};
    date.Day = static_cast<unsigned>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    date.Month = static_cast<unsigned>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    date.Year = static_cast<int64_t>(yearOfEra) + era * 400 + (date.Month <= 2 ? 1 : 0);
    return date;
}
