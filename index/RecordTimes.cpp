/*
 * Unpacks a 32-bit FAT date-time into calendar fields and grades the value as damage or not. The
 * split fills its output on success alone, so the grade looks at the year after a true return.
 */
#include "index/RecordTimes.h"

bool SplitFatTime(uint32_t value, CFatFields& fields) {
    unsigned day = value & 0x1F, month = (value >> 5) & 0x0F, year = 1980 + ((value >> 9) & 0x7F);
    unsigned seconds = ((value >> 16) & 0x1F) * 2, minutes = (value >> 21) & 0x3F, hours = value >> 27;
    static const unsigned monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it indexes monthDays, as 0 or 13 would fall outside the table.
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || hours > 23 || minutes > 59 ||
        seconds > 59)
        return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The table allows February 29 days; 2100, divisible by 100 but not 400, is turned down here.
    if (month == 2 && day == 29 && !leap) return false;
    fields = {year, month, day, hours * 3600 + minutes * 60 + seconds};
    return true;
}

EFieldDamage FatTimeDamage(uint32_t value) {
    if (value == FAT_NO_TIME || value == FAT_NEVER) return EFieldDamage::None;
    CFatFields fields;
    if (!SplitFatTime(value, fields)) return EFieldDamage::NotADate;
    return fields.Year >= 2100 ? EFieldDamage::ImplausibleTime : EFieldDamage::None;
}
