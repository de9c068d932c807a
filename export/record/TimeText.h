#pragma once
// Times as ISO 8601 text: file times with their full 100 ns precision, FAT
// date-times to the second, and zone offsets; history period dates read.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/FileTime.h"

constexpr int64_t TICKS_PER_MINUTE = 60 * static_cast<int64_t>(TICKS_PER_SECOND);

// Days since 1970-01-01 of "YYYYMMDD"; false when it is not a valid date.
bool DaysOfDate(std::string_view text, int64_t& days);

// "YYYY-MM-DDThh:mm:ss.fffffff", then "Z" when utc is set, written at out,
// which has room for FORMATTED_TIME_SIZE bytes; returns its length. Values of
// 0 and of all bits set are no time: nothing is written and 0 returned.
constexpr size_t FORMATTED_TIME_SIZE = 40;
size_t FormatIsoFileTime(char* out, uint64_t fileTime, bool utc);
// The file time as seconds since 1970-01-01 (floor); false for no time.
bool FileTimeToUnixSeconds(uint64_t fileTime, int64_t& seconds);

// A FAT date-time, "YYYY-MM-DDThh:mm:ssZ", written at out (FORMATTED_TIME_SIZE
// bytes of room); returns its length. 0 and 0xFFFFFFFF are no time (nothing
// written, 0). A value whose fields are no date is written as "0x" and its
// eight hex digits, so nothing read is lost.
size_t FormatFatTime(char* out, uint32_t value);
bool FatTimeToUnixSeconds(uint32_t value, int64_t& seconds);

// "+hh:mm" or "-hh:mm" of an offset east of UTC in minutes, written at out
// (FORMATTED_TIME_SIZE bytes of room); returns its length.
size_t FormatZoneOffset(char* out, int64_t minutes);
// "+hh:mm", "-hh:mm", "+hhmm", "+hh", "Z" or "UTC" to minutes east of UTC;
// false for anything else, or beyond 14 hours.
bool ParseZoneOffset(std::string_view text, int64_t& minutes);
