#include "platform/LocalTime.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

constexpr uint64_t TICKS_PER_SECOND = 10000000u;
constexpr uint64_t SECONDS_PER_DAY = 86400u;
constexpr uint64_t LARGEST_FILE_TIME = 0x7FFFFFFFFFFFFFFFull;

// The offset last worked out, and what it was worked out from.
struct CZoneOffsetCache {
    bool Valid = false;
    time_t Second = 0;
    bool HasZone = false;  // whether TZ was set
    std::string Zone;      // TZ's text when it was
    int64_t Offset = 0;
};

// Offset of the local zone from UTC, in seconds, as in force at this moment.
// The offset is a function of the zone's rules and the current second, and
// zone changes take effect on whole seconds, so within one second and one TZ
// text it stays what it was. tzset() is asked again only when either
// changes: with TZ unset it reads the zone file's status each time, which
// cost more than the rest of an entry line. Without TZ, a zone file
// replaced on disk while a listing runs is thus taken up at the next
// second instead of at the next line.
int64_t CurrentZoneOffset() {
    static CZoneOffsetCache cache;
    time_t now = time(nullptr);
    const char* zone = getenv("TZ");
    bool hasZone = zone != nullptr;
    if (cache.Valid && cache.Second == now && cache.HasZone == hasZone && (!hasZone || cache.Zone == zone))
        return cache.Offset;

    tzset();
    struct tm local {};
    int64_t offset = localtime_r(&now, &local) != nullptr ? static_cast<int64_t>(local.tm_gmtoff) : 0;
    cache.Valid = true;
    cache.Second = now;
    cache.HasZone = hasZone;
    cache.Zone = hasZone ? zone : "";
    cache.Offset = offset;
    return offset;
}

}  // namespace

bool FileTimeToLocal(uint64_t utc, uint64_t* local) {
    // The shift is exact: a value at or above 2^63 may still come back into
    // range in a zone west of UTC, and none may wrap around.
    int64_t offset = CurrentZoneOffset() * static_cast<int64_t>(TICKS_PER_SECOND);
    if (offset >= 0) {
        if (utc > LARGEST_FILE_TIME - static_cast<uint64_t>(offset)) return false;
        *local = utc + static_cast<uint64_t>(offset);
    } else {
        uint64_t back = static_cast<uint64_t>(-offset);
        if (utc < back || utc - back > LARGEST_FILE_TIME) return false;
        *local = utc - back;
    }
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
