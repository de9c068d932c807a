/*
 * Turns file times and FAT date-times into ISO 8601 text or seconds since 1970, and writes and
 * reads zone offsets. A file time is first reduced to Unix seconds, then split into a day and a
 * second of that day, and its fraction is taken from the original value; a FAT value is split into
 * its fields directly. Both kinds of time end in PutDateTime. No terminator is added here, so
 * callers must go by the returned length. The functions that return a bool leave their result
 * untouched when it is false.
 */
#include "export/record/TimeText.h"

#include <cstring>

#include "base/Digits.h"
#include "index/RecordTimes.h"

namespace {

// Two digits at once: "00" to "99".
const char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The value must be at most 99, since it indexes the table unchecked: 37 copies the two characters
// at 74.
inline void PutPair(char* at, unsigned value) { memcpy(at, DIGIT_PAIRS + 2 * value, 2); }

// "YYYY-MM-DDThh:mm:ss" (more year digits past 9999); returns its length.
size_t PutDateTime(char* out, int64_t year, unsigned month, unsigned day, unsigned secondOfDay) {
    // The year's width, 4 unless the slow way below changes it. The rest is placed relative to it,
    // so a five-digit year shifts everything by one and the length becomes 20 instead of 19.
    size_t at = 4;
    if (year >= 0 && year <= 9999) {
        PutPair(out, static_cast<unsigned>(year / 100));
        PutPair(out + 2, static_cast<unsigned>(year % 100));
    } else {
        // Beyond four digits: the slow way, every digit.
        at = static_cast<size_t>(WritePaddedDecimal(out, static_cast<unsigned>(year < 0 ? 0 : year), 4) - out);
    }
    char* rest = out + at;
    rest[0] = '-';
    PutPair(rest + 1, month);
    rest[3] = '-';
    PutPair(rest + 4, day);
    rest[6] = 'T';
    PutPair(rest + 7, secondOfDay / 3600);
    rest[9] = ':';
    PutPair(rest + 10, secondOfDay / 60 % 60);
    rest[12] = ':';
    PutPair(rest + 13, secondOfDay % 60);
    return at + 15;
}

size_t FormatDateTime(char* out, int64_t unixSeconds) {
    // Rounds down for negative times too, because plain division rounds toward zero. For -1 this
    // gives day -1 and second 86399, that is 1969-12-31T23:59:59; without it secondOfDay would be
    // negative before its cast to unsigned.
    int64_t days = unixSeconds >= 0 ? unixSeconds / SECONDS_PER_DAY : -((-unixSeconds + SECONDS_PER_DAY - 1) / SECONDS_PER_DAY);
    unsigned secondOfDay = static_cast<unsigned>(unixSeconds - days * SECONDS_PER_DAY);
    CCivilDate date = CivilFromDays(days);
    return PutDateTime(out, date.Year, date.Month, date.Day, secondOfDay);
}

bool IsNoFileTime(uint64_t value) { return value == 0 || value == UINT64_MAX; }

}  // namespace

bool DaysOfDate(std::string_view text, int64_t& days) {
    if (text.size() != 8) return false;
    unsigned value[8];
    for (size_t i = 0; i < 8; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value[i] = static_cast<unsigned>(text[i] - '0');
    }
    unsigned year = value[0] * 1000 + value[1] * 100 + value[2] * 10 + value[3];
    unsigned month = value[4] * 10 + value[5], day = value[6] * 10 + value[7];
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    days = DaysFromCivil(year, month, day);
    return true;
}

bool FileTimeToUnixSeconds(uint64_t fileTime, int64_t& seconds) {
    if (IsNoFileTime(fileTime)) return false;
    // Dividing while the value still counts from 1601 makes this a floor for times before 1970 as
    // well, so the fraction FormatIsoFileTime appends counts forward from the second.
    seconds = static_cast<int64_t>(fileTime / TICKS_PER_SECOND) - SECONDS_1601_TO_1970;
    return true;
}

size_t FormatIsoFileTime(char* out, uint64_t fileTime, bool utc) {
    int64_t seconds;
    if (!FileTimeToUnixSeconds(fileTime, seconds)) return 0;
    size_t at = FormatDateTime(out, seconds);
    // Seven digits, one alone and then three pairs: 1234567 gives '1', leaves 234567, and that
    // gives 23, 45 and 67.
    unsigned fraction = static_cast<unsigned>(fileTime % TICKS_PER_SECOND);
    out[at] = '.';
    out[at + 1] = static_cast<char>('0' + fraction / 1000000);
    fraction %= 1000000;
    PutPair(out + at + 2, fraction / 10000);
    PutPair(out + at + 4, fraction / 100 % 100);
    PutPair(out + at + 6, fraction % 100);
    at += 8;
    if (utc) out[at++] = 'Z';
    return at;
}

bool FatTimeToUnixSeconds(uint32_t value, int64_t& seconds) {
    CFatFields fat;
    // Refuses a value whose fields are no date, though FormatFatTime still writes such a value as
    // hex; text from there does not imply that seconds exist.
    if (value == FAT_NO_TIME || value == FAT_NEVER || !SplitFatTime(value, fat)) return false;
    seconds = DaysFromCivil(fat.Year, fat.Month, fat.Day) * SECONDS_PER_DAY + fat.SecondOfDay;
    return true;
}

size_t FormatFatTime(char* out, uint32_t value) {
    if (value == FAT_NO_TIME || value == FAT_NEVER) return 0;
    CFatFields fat;
    if (!SplitFatTime(value, fat)) {
        return static_cast<size_t>(WriteHex32(out, value) - out);
    }
    size_t at = PutDateTime(out, fat.Year, fat.Month, fat.Day, fat.SecondOfDay);
    out[at++] = 'Z';
    return at;
}

size_t FormatZoneOffset(char* out, int64_t minutes) {
    // The sign is written apart from the hours, or -30 would lose it: its hours are 0, and the
    // text must be "-00:30".
    out[0] = minutes < 0 ? '-' : '+';
    // Negating as unsigned keeps the lowest int64_t from overflowing.
    uint64_t magnitude = minutes < 0 ? 0 - static_cast<uint64_t>(minutes) : static_cast<uint64_t>(minutes);
    char* at = WritePaddedDecimal(out + 1, static_cast<unsigned>(magnitude / 60), 2);
    *at++ = ':';
    return static_cast<size_t>(WritePaddedDecimal(at, static_cast<unsigned>(magnitude % 60), 2) - out);
}

bool ParseZoneOffset(std::string_view text, int64_t& minutes) {
    if (text == "Z" || text == "UTC" || text == "utc") {
        minutes = 0;
        return true;
    }
    // The length test also guards the digit checks below, which index positions 1 and 2.
    if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return false;
    auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    if (!digit(1) || !digit(2)) return false;
    int64_t hours = (text[1] - '0') * 10 + (text[2] - '0'), mins = 0;
    std::string_view rest = text.substr(3);
    // The colon is optional: "+05:30" and "+0530" both leave "30" here.
    if (!rest.empty() && rest[0] == ':') rest = rest.substr(1);
    if (rest.size() == 2 && rest[0] >= '0' && rest[0] <= '9' && rest[1] >= '0' && rest[1] <= '9')
        mins = (rest[0] - '0') * 10 + (rest[1] - '0');
    else if (!rest.empty())
        return false;
    // The limit applies to the sum, so "+14:00" passes at 840 minutes while "+14:01" is refused,
    // as is "+05:60".
    if (mins > 59 || hours * 60 + mins > 14 * 60) return false;
    // The sign covers hours and minutes together: "-05:30" is -330, not -270.
    minutes = (text[0] == '-' ? -1 : 1) * (hours * 60 + mins);
    return true;
}
