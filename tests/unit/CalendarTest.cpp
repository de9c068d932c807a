#include "base/FileTime.h"

#include <gtest/gtest.h>

namespace {

struct CCalendarCase {
    int64_t Days;  // since 1970-01-01
    int64_t Year;
    unsigned Month, Day;
};

// Both sides of the era and leap-day edges, and the ends of the range the
// readers give (1601 and the largest file time, in the year 30828).
const CCalendarCase CASES[] = {
    {0, 1970, 1, 1},
    {-1, 1969, 12, 31},
    {-DAYS_1601_TO_1970, 1601, 1, 1},
    {-DAYS_1601_TO_1970 - 1, 1600, 12, 31},
    {-719468, 0, 3, 1},
    {-719469, 0, 2, 29},
    {-719469 - 366, -1, 2, 28},
    {11016, 2000, 2, 29},
    {11017, 2000, 3, 1},
    {47482, 2100, 1, 1},
    {47482 + 58, 2100, 2, 28},
    {47482 + 59, 2100, 3, 1},
    {static_cast<int64_t>(LARGEST_FILE_TIME / TICKS_PER_SECOND / SECONDS_PER_DAY) - DAYS_1601_TO_1970, 30828, 9, 14},
};

TEST(CalendarTest, DaysToCivilDateAndBack) {
    for (const CCalendarCase& c : CASES) {
        SCOPED_TRACE(c.Days);
        CCivilDate date = CivilFromDays(c.Days);
        EXPECT_EQ(date.Year, c.Year);
        EXPECT_EQ(date.Month, c.Month);
        EXPECT_EQ(date.Day, c.Day);
        EXPECT_EQ(DaysFromCivil(c.Year, c.Month, c.Day), c.Days);
    }
}

TEST(CalendarTest, EveryDayFollowsTheDayBefore) {
    // Across four centuries around the epoch: each day is the next date.
    CCivilDate before = CivilFromDays(-DAYS_1601_TO_1970 - 1);
    for (int64_t days = -DAYS_1601_TO_1970; days < 146097 * 2; ++days) {
        CCivilDate date = CivilFromDays(days);
        bool nextDay = date.Year == before.Year && date.Month == before.Month && date.Day == before.Day + 1;
        bool nextMonth = date.Year == before.Year && date.Month == before.Month + 1 && date.Day == 1;
        bool nextYear = date.Year == before.Year + 1 && date.Month == 1 && date.Day == 1 && before.Month == 12 &&
                        before.Day == 31;
        ASSERT_TRUE(nextDay || nextMonth || nextYear) << days;
        ASSERT_EQ(DaysFromCivil(date.Year, date.Month, date.Day), days);
        before = date;
    }
}

}  // namespace
