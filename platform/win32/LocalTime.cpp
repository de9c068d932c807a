// Windows local time: the system's own conversions. FileTimeToLocalFileTime
// shifts without an overflow check, so a shift past either end of the range
// is detected here and refused, as the POSIX build refuses it.
#include "platform/LocalTime.h"

#include "platform/win32/LeanWindows.h"

namespace {

constexpr uint64_t LARGEST_FILE_TIME = 0x7FFFFFFFFFFFFFFFull;

FILETIME ToFileTime(uint64_t value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

uint64_t FromFileTime(const FILETIME& time) {
    return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

}  // namespace

bool FileTimeToLocal(uint64_t utc, uint64_t* local) {
    // Any input may be shifted: a value at or above 2^63 can come back into
    // range in a zone west of UTC.
    FILETIME in = ToFileTime(utc);
    FILETIME out;
    if (!FileTimeToLocalFileTime(&in, &out)) return false;
    uint64_t shifted = FromFileTime(out);
    // The system adds the offset modulo 2^64. The offset is a few hours at
    // most, so the difference gives its sign; a result on the wrong side of
    // the input for that sign went round past zero or past 2^64.
    int64_t offset = static_cast<int64_t>(shifted - utc);
    if (offset < 0 ? shifted > utc : shifted < utc) return false;
    if (shifted > LARGEST_FILE_TIME) return false;
    *local = shifted;
    return true;
}

bool FileTimeToCalendar(uint64_t fileTime, CSystemTime* fields) {
    if (fileTime > LARGEST_FILE_TIME) return false;
    FILETIME in = ToFileTime(fileTime);
    SYSTEMTIME split;
    if (!FileTimeToSystemTime(&in, &split)) return false;
    fields->Year = split.wYear;
    fields->Month = split.wMonth;
    fields->DayOfWeek = split.wDayOfWeek;
    fields->Day = split.wDay;
    fields->Hour = split.wHour;
    fields->Minute = split.wMinute;
    fields->Second = split.wSecond;
    fields->Milliseconds = split.wMilliseconds;
    return true;
}
