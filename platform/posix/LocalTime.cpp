#include "platform/LocalTime.h"

#include <ctime>

namespace {

constexpr uint64_t TICKS_PER_SECOND = 10000000u;
constexpr uint64_t SECONDS_PER_DAY = 86400u;
constexpr uint64_t LARGEST_FILE_TIME = 0x7FFFFFFFFFFFFFFFull;

}  // namespace

int64_t ClockSecond() { return static_cast<int64_t>(time(nullptr)); }

bool ZoneOffsetTicksAt(int64_t clockSecond, int64_t* ticks) {
    // tzset() takes up TZ, or the zone file when TZ is unset, as they are now.
    tzset();
    time_t at = static_cast<time_t>(clockSecond);
    struct tm local {};
    // A second the C library cannot place is taken as UTC, as before.
    int64_t offset = localtime_r(&at, &local) != nullptr ? static_cast<int64_t>(local.tm_gmtoff) : 0;
    *ticks = offset * static_cast<int64_t>(TICKS_PER_SECOND);
    return true;
}

bool FileTimeToCalendar(uint64_t fileTime, CSystemTime* fields) {
    if (fileTime > LARGEST_FILE_TIME) return false;
    uint64_t seconds = fileTime / TICKS_PER_SECOND;
    uint64_t days = seconds / SECONDS_PER_DAY;
    uint64_t secondOfDay = seconds % SECONDS_PER_DAY;

    fields->Milliseconds = static_cast<uint16_t>((fileTime % TICKS_PER_SECOND) / 10000u);
    fields->Hour = static_cast<uint16_t>(secondOfDay / 3600u);
    fields->Minute = static_cast<uint16_t>(secondOfDay / 60u % 60u);
    fields->Second = static_cast<uint16_t>(secondOfDay % 60u);
    fields->DayOfWeek = static_cast<uint16_t>((days + 1u) % 7u);  // 1601-01-01 was a Monday

    // Count from 1600-03-01, the start of a 400-year era whose years begin in
    // March, so that each leap day falls at the end of its year. 1600-03-01 is
    // 306 days before 1601-01-01.
    uint64_t shifted = days + 306u;
    uint64_t era = shifted / 146097u;
    uint64_t dayOfEra = shifted % 146097u;
    uint64_t yearOfEra = (dayOfEra - dayOfEra / 1460u + dayOfEra / 36524u - dayOfEra / 146096u) / 365u;
    uint64_t dayOfYear = dayOfEra - (365u * yearOfEra + yearOfEra / 4u - yearOfEra / 100u);
    uint64_t monthIndex = (5u * dayOfYear + 2u) / 153u;  // 0 = March
    uint64_t day = dayOfYear - (153u * monthIndex + 2u) / 5u + 1u;
    uint64_t month = monthIndex < 10u ? monthIndex + 3u : monthIndex - 9u;
    uint64_t year = 1600u + era * 400u + yearOfEra + (month <= 2u ? 1u : 0u);

    fields->Year = static_cast<uint16_t>(year);
    fields->Month = static_cast<uint16_t>(month);
    fields->Day = static_cast<uint16_t>(day);
    return true;
}
