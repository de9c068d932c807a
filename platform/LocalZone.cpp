// The local zone both systems share: shifting a file time by an offset and
// asking the zone once a second of the clock (the system's part: posix/ or win32/LocalTime.cpp).
#include "platform/LocalTime.h"

#include "base/FileTime.h"

bool ShiftFileTime(uint64_t utc, int64_t offsetTicks, uint64_t* local) {
    // A value at or above 2^63 may still come back into range in a zone west
    // of UTC, and none may wrap around.
    if (offsetTicks >= 0) {
        if (utc > LARGEST_FILE_TIME - static_cast<uint64_t>(offsetTicks)) return false;
        *local = utc + static_cast<uint64_t>(offsetTicks);
    } else {
        uint64_t back = 0 - static_cast<uint64_t>(offsetTicks);
        if (utc < back || utc - back > LARGEST_FILE_TIME) return false;
        *local = utc - back;
    }
    return true;
}

bool CLocalZone::ToLocal(uint64_t utc, uint64_t* local) { return ToLocalAt(utc, ClockSecond(), local); }

bool CLocalZone::ToLocalAt(uint64_t utc, int64_t clockSecond, uint64_t* local) {
    if (!Known || clockSecond != Second) {
        HasOffset = ZoneOffsetTicksAt(clockSecond, &OffsetTicks);
        Second = clockSecond;
        Known = true;
    }
    return HasOffset && ShiftFileTime(utc, OffsetTicks, local);
}

bool FileTimeToLocal(uint64_t utc, uint64_t* local) {
    CLocalZone zone;
    return zone.ToLocal(utc, local);
}
