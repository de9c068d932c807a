/*
 * Turns file times and FAT date-times into ISO 8601 text, and reads calendar dates and zone
 * offsets back into numbers. Both kinds of time are first reduced to seconds since 1970, then
 * share one formatter that splits these into a day count and a second of the day. The day count
 * and the calendar date are converted by a pair of inverse functions. Functions returning bool
 * leave their output untouched when they return false.
 */
#include "export/TimeText.h"

namespace {

// 1601-01-01 to 1970-01-01.
constexpr int64_t EPOCH_DIFFERENCE_SECONDS = 11644473600LL;
constexpr int64_t SECONDS_PER_DAY = 86400;

// The width is a minimum: 7 at width 2 gives "07", 123 stays "123". Digits are filled from the
// buffer's end, and the 20 of the largest value fit.
void AppendDigits(std::string& out, uint64_t value, int width) {
    char buffer[24];
    int at = sizeof buffer;
    do {
        buffer[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
        --width;
    } while (value != 0 || width > 0);
    out.append(buffer + at, sizeof buffer - at);
}

void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    // Howard Hinnant's days_from_civil inverse, exact over the whole range used here.
    days += 719468;
    // Division truncates toward zero, so negative days are lowered first to round down: day -1
    // falls in era -1, keeping dayOfEra within 0 to 146096.
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    uint64_t dayOfEra = static_cast<uint64_t>(days - era * 146097);
    uint64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0, which puts the leap day at the year's end. January and
    // February are 10 and 11 and belong to the next calendar year, hence the year's correction
    // below.
    uint64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<unsigned>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// Writes width digits of value ending just before end.
void PutDigits(char* end, uint64_t value, int width) {
    // Pads with zeros on the left; digits beyond the width are dropped, so the caller makes sure
    // the value fits.
    for (int i = 0; i < width; ++i, value /= 10) *--end = static_cast<char>('0' + value % 10);
}

// Adds no zone mark; the callers do. Days round down, so the second of the day is never negative:
// -1 becomes day -1, second 86399, written 1969-12-31T23:59:59.
void AppendDateTime(std::string& out, int64_t unixSeconds) {
    int64_t days = unixSeconds >= 0 ? unixSeconds / SECONDS_PER_DAY : -((-unixSeconds + SECONDS_PER_DAY - 1) / SECONDS_PER_DAY);
    int64_t secondOfDay = unixSeconds - days * SECONDS_PER_DAY;
    int64_t year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);
    if (year < 0 || year > 9999) {
        // Beyond four digits: the slow way, every digit.
        AppendDigits(out, static_cast<uint64_t>(year < 0 ? 0 : year), 4);
        char rest[16] = "-MM-DDThh:mm:ss";
        PutDigits(rest + 3, month, 2);
        PutDigits(rest + 6, day, 2);
        PutDigits(rest + 9, static_cast<uint64_t>(secondOfDay / 3600), 2);
        PutDigits(rest + 12, static_cast<uint64_t>(secondOfDay / 60 % 60), 2);
        PutDigits(rest + 15, static_cast<uint64_t>(secondOfDay % 60), 2);
        out.append(rest, 15);
        return;
    }
    // The template supplies the separators; each end passed below is the index just past a field,
    // such as 4 for the year.
    char text[20] = "YYYY-MM-DDThh:mm:ss";
    PutDigits(text + 4, static_cast<uint64_t>(year), 4);
    PutDigits(text + 7, month, 2);
    PutDigits(text + 10, day, 2);
    PutDigits(text + 13, static_cast<uint64_t>(secondOfDay / 3600), 2);
    PutDigits(text + 16, static_cast<uint64_t>(secondOfDay / 60 % 60), 2);
    PutDigits(text + 19, static_cast<uint64_t>(secondOfDay % 60), 2);
    out.append(text, 19);
}

bool IsNoFileTime(uint64_t value) { return value == 0 || value == UINT64_MAX; }

// The FAT fields; false when they are no date and time.
bool SplitFat(uint32_t value, int64_t& days, int64_t& secondOfDay) {
    // The date is in the low 16 bits and the time in the high 16, with seconds in steps of two:
    // 0x63C5506F is 2020-03-15 12:30:10.
    unsigned day = value & 0x1F, month = (value >> 5) & 0x0F, year = 1980 + ((value >> 9) & 0x7F);
    unsigned seconds = ((value >> 16) & 0x1F) * 2, minutes = (value >> 21) & 0x3F, hours = value >> 27;
    static const unsigned monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it indexes the table. Stored seconds of 30 or 31 would mean 60 or
    // 62 and are refused.
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || hours > 23 || minutes > 59 ||
        seconds > 59)
        return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return false;
    days = DaysFromCivil(year, month, day);
    secondOfDay = hours * 3600 + minutes * 60 + seconds;
    return true;
}

}  // namespace

// Checks nothing: a day past the month's end counts on into the next month. 1970-01-01 gives 0,
// earlier dates negative numbers.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    uint64_t yearOfEra = static_cast<uint64_t>(year - era * 400);
    uint64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    uint64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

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

// Drops the fraction of a second; times before 1970 come out negative.
bool FileTimeToUnixSeconds(uint64_t fileTime, int64_t& seconds) {
    if (IsNoFileTime(fileTime)) return false;
    seconds = static_cast<int64_t>(fileTime / TICKS_PER_SECOND) - EPOCH_DIFFERENCE_SECONDS;
    return true;
}

bool AppendFileTime(std::string& out, uint64_t fileTime, bool utc) {
    int64_t seconds;
    if (!FileTimeToUnixSeconds(fileTime, seconds)) return false;
    AppendDateTime(out, seconds);
    char fraction[10] = ".fffffffZ";
    // The seven digits end just before the Z, so leaving out the zone only means appending one
    // character less.
    PutDigits(fraction + 8, fileTime % TICKS_PER_SECOND, 7);
    out.append(fraction, utc ? 9 : 8);
    return true;
}

bool FatTimeToUnixSeconds(uint32_t value, int64_t& seconds) {
    int64_t days, secondOfDay;
    if (value == 0 || value == UINT32_MAX || !SplitFat(value, days, secondOfDay)) return false;
    seconds = days * SECONDS_PER_DAY + secondOfDay;
    return true;
}

// False, with nothing appended, means no time was set. Fields that form no valid date are still
// shown, as eight hex digits without a Z: 0x1F has month 0 and gives "0x0000001f".
bool AppendFatTime(std::string& out, uint32_t value) {
    if (value == 0 || value == UINT32_MAX) return false;
    int64_t seconds;
    if (!FatTimeToUnixSeconds(value, seconds)) {
        static const char hex[] = "0123456789abcdef";
        out += "0x";
        for (int shift = 28; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
        return true;
    }
    AppendDateTime(out, seconds);
    out += 'Z';
    return true;
}

// Only the length is checked, not that the characters are digits; any other length appends
// nothing.
void AppendPeriodDate(std::string& out, std::string_view date) {
    if (date.size() != 8) return;
    out.append(date.substr(0, 4));
    out += '-';
    out.append(date.substr(4, 2));
    out += '-';
    out.append(date.substr(6, 2));
}

// The sign is written apart from the magnitude, so that -30 keeps it: "-00:30".
void AppendZoneOffset(std::string& out, int64_t minutes) {
    out += minutes < 0 ? '-' : '+';
    uint64_t magnitude = static_cast<uint64_t>(minutes < 0 ? -minutes : minutes);
    AppendDigits(out, magnitude / 60, 2);
    out += ':';
    AppendDigits(out, magnitude % 60, 2);
}

bool ParseZoneOffset(std::string_view text, int64_t& minutes) {
    if (text == "Z" || text == "UTC" || text == "utc") {
        minutes = 0;
        return true;
    }
    if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return false;
    auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    if (!digit(1) || !digit(2)) return false;
    int64_t hours = (text[1] - '0') * 10 + (text[2] - '0'), mins = 0;
    std::string_view rest = text.substr(3);
    if (!rest.empty() && rest[0] == ':') rest = rest.substr(1);
    if (rest.size() == 2 && rest[0] >= '0' && rest[0] <= '9' && rest[1] >= '0' && rest[1] <= '9')
        mins = (rest[0] - '0') * 10 + (rest[1] - '0');
    else if (!rest.empty())
        return false;
    // The limit applies to hours and minutes together: "+14:00" passes, "+14:01" does not.
    if (mins > 59 || hours * 60 + mins > 14 * 60) return false;
    // The sign covers the minutes too: "-05:30" gives -330.
    minutes = (text[0] == '-' ? -1 : 1) * (hours * 60 + mins);
    return true;
}
