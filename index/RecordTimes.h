#pragma once
// Which stored times can be times at all: the one rule of the export's
// damage marks and the carve's plausibility.
#include <cstdint>

#include "base/FileTime.h"
#include "index/FieldValue.h"

// FILETIMEs (100 ns since 1601-01-01 UTC) of 1970-01-01 and 2100-01-01.
constexpr uint64_t FILETIME_TICKS_PER_DAY = TICKS_PER_SECOND * SECONDS_PER_DAY;
constexpr uint64_t FILETIME_1970 = DAYS_1601_TO_1970 * FILETIME_TICKS_PER_DAY;
constexpr uint64_t FILETIME_2100 = (DAYS_1601_TO_1970 + 47482) * FILETIME_TICKS_PER_DAY;

// 0 (no time), or from 1970 up to 2100.
inline bool IsPlausibleFileTime(uint64_t time) { return time == 0 || (time >= FILETIME_1970 && time < FILETIME_2100); }

// A FILETIME expiry that means "never": all bits set, or the largest signed value.
inline bool IsNeverFileTime(uint64_t time) { return time == UINT64_MAX || time == 0x7FFFFFFFFFFFFFFFull; }

// FAT date-time values that hold no time.
constexpr uint32_t FAT_NO_TIME = 0;
constexpr uint32_t FAT_NEVER = 0xFFFFFFFFu;

// A FAT date-time split: the low 16 bits the date (bits 0-4 day, 5-8 month,
// 9-15 year minus 1980), the high 16 bits the time (bits 0-4 seconds / 2,
// 5-10 minutes, 11-15 hours). False when the fields are no date and time.
struct CFatFields {
    unsigned Year, Month, Day, SecondOfDay;
};
bool SplitFatTime(uint32_t value, CFatFields& fields);

// None for 0, 0xFFFFFFFF and a date from 1980 to 2099; NotADate when its
// fields are no date and time of day; ImplausibleTime for 2100 and after.
EFieldDamage FatTimeDamage(uint32_t value);
