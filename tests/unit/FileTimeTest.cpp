// The time text of an entry line: the shift to the local zone in force now and
// the Gregorian split of a file time, over the whole range of file times.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "tests/fixtures/IndexImageBuilder.h"
#include "platform/LocalTime.h"
#include "tests/fixtures/TestSupport.h"
#include "listing/EntryText.h"

namespace {

constexpr uint64_t TICKS_PER_SECOND = 10000000u;
constexpr uint64_t TICKS_PER_HOUR = 3600u * TICKS_PER_SECOND;
constexpr uint64_t TICKS_PER_DAY = 24u * TICKS_PER_HOUR;
constexpr uint64_t LARGEST = 0x7FFFFFFFFFFFFFFFull;
constexpr uint64_t TWO_TO_63 = 0x8000000000000000ull;

// Zones without daylight saving, so that the offset in force now is fixed.
const char* const ZONE_UTC = "UTC0";
const char* const ZONE_EAST = "JST-9";  // UTC+9
const char* const ZONE_WEST = "EST5";   // UTC-5
// UTC+1 in winter, UTC+2 in summer.
const char* const ZONE_WITH_SEASONS = "CET-1CEST,M3.5.0,M10.5.0/3";

struct CTimeCase {
    const char* Name;
    uint64_t Time;
    const char* Utc;
    const char* East;
    const char* West;
};

void PrintTo(const CTimeCase& c, std::ostream* os) { *os << c.Name; }

std::vector<CTimeCase> TimeCases() {
    return {
        {"Zero", 0, "01/01/1601 00:00:00", "01/01/1601 09:00:00", "N/A"},
        {"WestZoneFirstRepresentable", 5 * TICKS_PER_HOUR, "01/01/1601 05:00:00", "01/01/1601 14:00:00",
         "01/01/1601 00:00:00"},
        {"WestZoneOneTickShort", 5 * TICKS_PER_HOUR - 1, "01/01/1601 04:59:59", "01/01/1601 13:59:59", "N/A"},
        {"LeapDay2024", FileTimeOf(2024, 2, 29, 12, 34, 56), "02/29/2024 12:34:56", "02/29/2024 21:34:56",
         "02/29/2024 07:34:56"},
        {"FractionOfSecondNotShown", FileTimeOf(2024, 2, 29, 12, 34, 56) + TICKS_PER_SECOND - 1,
         "02/29/2024 12:34:56", "02/29/2024 21:34:56", "02/29/2024 07:34:56"},
        {"LeapDay2000", FileTimeOf(2000, 2, 29), "02/29/2000 00:00:00", "02/29/2000 09:00:00",
         "02/28/2000 19:00:00"},
        {"NewYearAcrossZones", FileTimeOf(2000, 1, 1, 2), "01/01/2000 02:00:00", "01/01/2000 11:00:00",
         "12/31/1999 21:00:00"},
        {"NoLeapDay1900", FileTimeOf(1900, 3, 1), "03/01/1900 00:00:00", "03/01/1900 09:00:00",
         "02/28/1900 19:00:00"},
        {"EndOfLeapYear", FileTimeOf(2024, 12, 31, 23, 59, 59), "12/31/2024 23:59:59", "01/01/2025 08:59:59",
         "12/31/2024 18:59:59"},
        {"Largest", LARGEST, "09/14/30828 02:48:05", "N/A", "09/13/30828 21:48:05"},
        {"LargestThatEastCanShift", LARGEST - 9 * TICKS_PER_HOUR, "09/13/30828 17:48:05", "09/14/30828 02:48:05",
         "09/13/30828 12:48:05"},
        {"EastShiftReachesTwoTo63", LARGEST - 9 * TICKS_PER_HOUR + 1, "09/13/30828 17:48:05", "N/A",
         "09/13/30828 12:48:05"},
        // Only the shifted value counts: west of UTC, 2^63 comes back into range.
        {"TwoTo63", TWO_TO_63, "N/A", "N/A", "09/13/30828 21:48:05"},
        {"AllOnes", 0xFFFFFFFFFFFFFFFFull, "N/A", "N/A", "N/A"},
    };
}

#if defined(_WIN32)
// A Windows process keeps the zone it was started in; TZ set inside it moves
// nothing. So each zone is a run of its own: tests/CMakeLists.txt starts these
// tests once for each zone here, with TZ set, and a run checks its own zone.
bool IsZoneOfThisRun(const char* zone) {
    const char* started = getenv("TZ");
    return started != nullptr && std::string(started) == zone;
}
#endif

class FormatFileTimeTest : public testing::TestWithParam<CTimeCase> {};

TEST_P(FormatFileTimeTest, InEachZone) {
    const CTimeCase& c = GetParam();
    struct CZone {
        const char* Zone;
        const char* Expected;
    };
    int checked = 0;
    for (const CZone& zone : {CZone{ZONE_UTC, c.Utc}, CZone{ZONE_EAST, c.East}, CZone{ZONE_WEST, c.West}}) {
#if defined(_WIN32)
        if (!IsZoneOfThisRun(zone.Zone)) continue;
#endif
        CScopedEnvironment tz("TZ", zone.Zone);
        EXPECT_EQ(FormatListingTime(c.Time).Str(), zone.Expected) << "TZ=" << zone.Zone;
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "this run was started in none of the zones of the table";
}

INSTANTIATE_TEST_SUITE_P(Table, FormatFileTimeTest, testing::ValuesIn(TimeCases()),
                         [](const testing::TestParamInfo<CTimeCase>& info) { return std::string(info.param.Name); });

// The offset is the one in force at the moment of the call, whatever the season
// of the recorded time: a winter and a summer entry shift alike.
TEST(FormatFileTimeSeasonTest, OneOffsetForEverySeason) {
#if defined(_WIN32)
    if (!IsZoneOfThisRun(ZONE_WITH_SEASONS)) GTEST_SKIP() << "this run was not started in " << ZONE_WITH_SEASONS;
#endif
    CScopedEnvironment tz("TZ", ZONE_WITH_SEASONS);
    std::string winter = FormatListingTime(FileTimeOf(2023, 1, 15, 12)).Str();
    std::string summer = FormatListingTime(FileTimeOf(2023, 7, 15, 12)).Str();
    ASSERT_EQ(winter.size(), 19u) << winter;
    ASSERT_EQ(summer.size(), 19u) << summer;
    EXPECT_EQ(winter.substr(0, 10), "01/15/2023");
    EXPECT_EQ(summer.substr(0, 10), "07/15/2023");
    EXPECT_EQ(winter.substr(10), summer.substr(10));
    EXPECT_TRUE(winter.substr(10) == " 13:00:00" || winter.substr(10) == " 14:00:00") << winter;
}

TEST(FileTimeToCalendarTest, RefusesTwoTo63AndAbove) {
    CSystemTime fields{};
    EXPECT_FALSE(FileTimeToCalendar(TWO_TO_63, &fields));
    EXPECT_FALSE(FileTimeToCalendar(0xFFFFFFFFFFFFFFFFull, &fields));
    EXPECT_TRUE(FileTimeToCalendar(LARGEST, &fields));
}

// A calendar walked one day at a time, with nothing clever in it.
struct CReferenceDay {
    int Year = 1601;
    int Month = 1;
    int Day = 1;
    int Weekday = 1;  // 1601-01-01 was a Monday; 0 = Sunday
    uint64_t Index = 0;

    static bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
    int DaysInMonth() const {
        static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        return days[Month - 1] + (Month == 2 && IsLeap(Year) ? 1 : 0);
    }
    void Next() {
        ++Index;
        Weekday = (Weekday + 1) % 7;
        if (++Day > DaysInMonth()) {
            Day = 1;
            if (++Month > 12) {
                Month = 1;
                ++Year;
            }
        }
    }
};

void ExpectCalendar(const CReferenceDay& day, uint64_t timeOfDay) {
    CSystemTime fields{};
    ASSERT_TRUE(FileTimeToCalendar(day.Index * TICKS_PER_DAY + timeOfDay, &fields))
        << day.Year << "-" << day.Month << "-" << day.Day;
    uint64_t seconds = timeOfDay / TICKS_PER_SECOND;
    EXPECT_EQ(fields.Year, day.Year);
    EXPECT_EQ(fields.Month, day.Month) << day.Year;
    EXPECT_EQ(fields.Day, day.Day) << day.Year << "-" << day.Month;
    EXPECT_EQ(fields.DayOfWeek, day.Weekday) << day.Year << "-" << day.Month << "-" << day.Day;
    EXPECT_EQ(fields.Hour, seconds / 3600u);
    EXPECT_EQ(fields.Minute, seconds / 60u % 60u);
    EXPECT_EQ(fields.Second, seconds % 60u);
    EXPECT_EQ(fields.Milliseconds, timeOfDay % TICKS_PER_SECOND / 10000u);
}

TEST(FileTimeToCalendarTest, MatchesDayByDayCalendarAroundEveryLeapDay) {
    CReferenceDay day;
    int checked = 0;
    while (day.Year <= 2500) {
        bool aroundLeapDay = (day.Month == 2 && day.Day >= 28) || (day.Month == 3 && day.Day == 1);
        bool yearEnds = (day.Month == 12 && day.Day == 31) || (day.Month == 1 && day.Day == 1);
        if (aroundLeapDay || yearEnds) {
            int hour = day.Year % 24;
            int minute = (day.Day * 7) % 60;
            int second = day.Year % 60;
            uint64_t wholeSeconds = (static_cast<uint64_t>(hour) * 3600u + minute * 60u + second) * TICKS_PER_SECOND;
            ASSERT_EQ(FileTimeOf(day.Year, day.Month, day.Day, hour, minute, second),
                      day.Index * TICKS_PER_DAY + wholeSeconds)
                << day.Year << "-" << day.Month << "-" << day.Day;
            uint64_t timeOfDay = wholeSeconds + static_cast<uint64_t>(day.Year % 1000) * 10000u;
            ExpectCalendar(day, timeOfDay);
            if (testing::Test::HasFailure()) return;
            ++checked;
        }
        day.Next();
    }
    EXPECT_GT(checked, 900 * 4);
}

// Beyond the years that FileTimeOf serves quickly: every first of March and the
// last days of February up to the largest file time, which is 30828-09-14.
TEST(FileTimeToCalendarTest, MatchesDayByDayCalendarToTheLargestTime) {
    CReferenceDay day;
    while (!(day.Year == 30828 && day.Month == 9 && day.Day == 14)) {
        if ((day.Month == 2 && day.Day >= 28) || (day.Month == 3 && day.Day == 1)) {
            ExpectCalendar(day, TICKS_PER_DAY - 1);
            if (testing::Test::HasFailure()) return;
        }
        day.Next();
    }
    // The very last tick: 02:48:05.477 on that day.
    ASSERT_EQ(day.Index * TICKS_PER_DAY + (2 * 3600 + 48 * 60 + 5) * TICKS_PER_SECOND + 4775807u, LARGEST);
    ExpectCalendar(day, LARGEST - day.Index * TICKS_PER_DAY);
}

}  // namespace

namespace {

// Seconds since 1970 of 2023-03-26 01:00:00 UTC and 2023-10-29 01:00:00 UTC,
// when central Europe goes to summer time and back.
constexpr int64_t SPRING_2023 = 1679792400;
constexpr int64_t AUTUMN_2023 = 1698541200;

int64_t ShiftOf(CLocalZone& zone, uint64_t utc, int64_t clockSecond) {
    uint64_t local = 0;
    EXPECT_TRUE(zone.ToLocalAt(utc, clockSecond, &local));
    return static_cast<int64_t>(local - utc) / static_cast<int64_t>(TICKS_PER_SECOND);
}

}  // namespace

#if !defined(_WIN32)
// The offset a run of conversions uses is the one in force at each second of
// the clock: it changes at the transition's very second, and back again when
// the clock is earlier, however many conversions came before.
TEST(LocalZoneTest, OffsetChangesAtTheTransitionSecond) {
    CScopedEnvironment tz("TZ", ZONE_WITH_SEASONS);
    const uint64_t entry = FileTimeOf(2020, 6, 1, 12);
    CLocalZone zone;
    EXPECT_EQ(ShiftOf(zone, entry, SPRING_2023 - 1), 3600);
    EXPECT_EQ(ShiftOf(zone, entry, SPRING_2023 - 1), 3600);
    EXPECT_EQ(ShiftOf(zone, entry, SPRING_2023), 7200);
    EXPECT_EQ(ShiftOf(zone, entry, SPRING_2023 + 1), 7200);
    EXPECT_EQ(ShiftOf(zone, entry, SPRING_2023 - 1), 3600);
    EXPECT_EQ(ShiftOf(zone, entry, AUTUMN_2023 - 1), 7200);
    EXPECT_EQ(ShiftOf(zone, entry, AUTUMN_2023), 3600);
}

// Zones whose offsets are not whole hours, east and west.
TEST(LocalZoneTest, OddOffsets) {
    struct CCase {
        const char* Zone;
        int64_t Seconds;
    };
    for (const CCase& c : {CCase{"<+0545>-5:45", 5 * 3600 + 45 * 60}, CCase{"<-0930>9:30", -(9 * 3600 + 30 * 60)},
                           CCase{"<+1245>-12:45", 12 * 3600 + 45 * 60}, CCase{"<-00301>0:30:01", -1801}}) {
        CScopedEnvironment tz("TZ", c.Zone);
        CLocalZone zone;
        EXPECT_EQ(ShiftOf(zone, FileTimeOf(2024, 2, 29, 12), SPRING_2023), c.Seconds) << c.Zone;
        uint64_t local = 0;
        ASSERT_TRUE(FileTimeToLocal(FileTimeOf(2024, 2, 29, 12), &local)) << c.Zone;
        EXPECT_EQ(static_cast<int64_t>(local - FileTimeOf(2024, 2, 29, 12)) / static_cast<int64_t>(TICKS_PER_SECOND),
                  c.Seconds)
            << c.Zone;
    }
}

// Holding the zone for a run names the system's zone file where TZ is unset,
// with the same offsets at every season, and leaves a TZ that is set alone.
TEST(LocalZoneTest, HeldZoneIsTheSystemZone) {
    if (access("/etc/localtime", R_OK) != 0) GTEST_SKIP() << "this system has no /etc/localtime";
    CScopedEnvironment unset("TZ", nullptr);
    tzset();
    const int64_t instants[] = {0, 1700000000, SPRING_2023 - 1, SPRING_2023, AUTUMN_2023, 4102444800};
    std::vector<int64_t> before;
    for (int64_t at : instants) {
        int64_t ticks = 0;
        ASSERT_TRUE(ZoneOffsetTicksAt(at, &ticks));
        before.push_back(ticks);
    }
    HoldLocalZoneForRun();
    ASSERT_NE(getenv("TZ"), nullptr);
    EXPECT_STREQ(getenv("TZ"), ":/etc/localtime");
    for (size_t i = 0; i < before.size(); ++i) {
        int64_t ticks = 0;
        ASSERT_TRUE(ZoneOffsetTicksAt(instants[i], &ticks));
        EXPECT_EQ(ticks, before[i]) << instants[i];
    }
    {
        CScopedEnvironment set("TZ", "<+0545>-5:45");
        HoldLocalZoneForRun();
        EXPECT_STREQ(getenv("TZ"), "<+0545>-5:45");
        CScopedEnvironment empty("TZ", "");
        HoldLocalZoneForRun();
        EXPECT_STREQ(getenv("TZ"), "");
    }
}
#endif

// The listing's time texts, made once a second and a day, are the texts
// FormatListingTime makes, for a run of times that repeat seconds, stay within
// a day, cross days, come back to a day seen before or to another day of
// the same slot, and fall outside the range.
TEST(EntryTimeTextTest, SameTextsAsFormatListingTime) {
    const uint64_t day = FileTimeOf(2024, 2, 29, 23, 59, 58);
    const uint64_t sequence[] = {day,
                                 day + 1,
                                 day + TICKS_PER_SECOND,
                                 day + 2 * TICKS_PER_SECOND,
                                 day + 2 * TICKS_PER_SECOND + 5,
                                 day - TICKS_PER_HOUR * 23,
                                 day + TICKS_PER_DAY,
                                 0,
                                 0xFFFFFFFFFFFFFFFFull,
                                 day,
                                 LARGEST,
                                 LARGEST - 1,
                                 TWO_TO_63,
                                 FileTimeOf(1601, 1, 1, 0, 0, 1),
                                 FileTimeOf(1999, 12, 31, 23, 59, 59),
                                 FileTimeOf(2000, 1, 1),
                                 // Days that share a slot of the table of days.
                                 day + 4096 * TICKS_PER_DAY,
                                 day + 3 * TICKS_PER_SECOND,
                                 day + 4096 * TICKS_PER_DAY + TICKS_PER_SECOND,
                                 LARGEST - TICKS_PER_DAY};
    CEntryTimeText text;
    for (uint64_t time : sequence) {
        const char* shown = nullptr;
        size_t length = text.Format(time, &shown);
        EXPECT_EQ(std::string(shown, length), FormatListingTime(time).Str()) << time;
    }
}
