// Windows local time: the system's own bias and calendar split.
#include "platform/LocalTime.h"

#include "base/FileTime.h"
#include "platform/win32/LeanWindows.h"

namespace {

// Far from both ends of the range, so that no bias wraps it.
constexpr uint64_t REFERENCE_TIME = 0x4000000000000000ull;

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

// The system's zone is read by each call; nothing to hold.
void HoldLocalZoneForRun() {}

int64_t ClockSecond() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<int64_t>(FromFileTime(now) / TICKS_PER_SECOND) - SECONDS_1601_TO_1970;
}

bool ZoneOffsetTicksAt(int64_t, int64_t* ticks) {
    // FileTimeToLocalFileTime adds the bias in force now to any value, modulo
    // 2^64: the bias is what it adds to a value in the middle of the range.
    // ShiftFileTime then refuses a shift past either end, as the POSIX build.
    FILETIME in = ToFileTime(REFERENCE_TIME);
    FILETIME out;
    if (!FileTimeToLocalFileTime(&in, &out)) return false;
    *ticks = static_cast<int64_t>(FromFileTime(out) - REFERENCE_TIME);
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
