#include "platform/LocalTime.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "base/FileTime.h"

void HoldLocalZoneForRun() {
    // The C library's own default, named: the same zone, taken up once.
    static const char ZONE_FILE[] = "/etc/localtime";
    if (getenv("TZ") != nullptr || access(ZONE_FILE, R_OK) != 0) return;
    setenv("TZ", (std::string(":") + ZONE_FILE).c_str(), 0);
    tzset();
}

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

    CCivilDate date = CivilFromDays(static_cast<int64_t>(days) - DAYS_1601_TO_1970);
    fields->Year = static_cast<uint16_t>(date.Year);
    fields->Month = static_cast<uint16_t>(date.Month);
    fields->Day = static_cast<uint16_t>(date.Day);
    return true;
}
