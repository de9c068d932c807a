#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "export/RecordFilter.h"
#include "export/formats/RecordTimes.h"
#include "index/IndexFormat.h"

namespace {

void SetTime(CRecordTime& time, const char* field, ETimeMeaning meaning, ETimeEncoding encoding, uint64_t stored) {
    time.Field = field;
    time.Meaning = meaning;
    time.Encoding = encoding;
    time.Stored = stored;
    time.Present = true;
}

// A cache record with every time of a URL record set, as the exporter makes it.
CExportRecord RecordWithEveryTime(const COrigin& origin) {
    CExportRecord record;
    record.Origin = &origin;
    record.Store = EStoreKind::Cache;
    record.Fields.Signature = RECORD_URL;
    record.Fields.Location.Set("http://example.com/");
    SetTime(record.PrimaryTime, "primary_time", ETimeMeaning::LastAccess, ETimeEncoding::FileTime,
            130849743371370000ULL);  // 2015-08-25T11:05:37.137Z
    SetTime(record.SecondaryTime, "secondary_time", ETimeMeaning::LastModified, ETimeEncoding::FileTime, 130264540860000000ULL);
    SetTime(record.Expiry, "expiry", ETimeMeaning::Expiry, ETimeEncoding::FatTime, 0x58B54849);
    SetTime(record.LastChecked, "last_checked", ETimeMeaning::LastChecked, ETimeEncoding::FatTime, 0x58B54719);
    SetTime(record.UnsettledTime, "unsettled_meaning_time", ETimeMeaning::Unsettled, ETimeEncoding::FatTime, 0x58B54718);
    return record;
}

// Gathers column names by two routes: Field recognises a time by the shape of its text, Time takes
// the name an event carries. Sets make the comparison independent of visiting order. The length
// test comes first, because the character tests index up to position 13.
struct CTimeColumns {
    std::set<std::string> Names;
    void Field(size_t index, EFieldKind, std::string_view value, bool present) {
        // A time column holds "YYYY-MM-DDThh:mm:ss...".
        if (present && value.size() >= 19 && value[4] == '-' && value[10] == 'T' && value[13] == ':')
            Names.insert(FIELD_NAMES[index]);
    }
    void Time(const CEventTime& event) { Names.insert(event.Column); }
};

}  // namespace

// A time column the record list gains must become an event too.
TEST(RecordTimes, EveryTimeColumnIsAnEvent) {
    COrigin origin;
    origin.Path = "index.dat";
    CExportRecord record = RecordWithEveryTime(origin);
    CFieldScratch scratch;
    CTimeColumns columns, events;
    VisitRecordFields(record, scratch, columns);
    VisitRecordTimes(record, events);
    EXPECT_EQ(columns.Names, events.Names);
    // Two empty sets would also be equal; the count shows that all five times were really visited.
    EXPECT_EQ(events.Names.size(), 5u);
}

TEST(RecordTimes, TextsAndStatus) {
    COrigin origin;
    CExportRecord record = RecordWithEveryTime(origin);
    record.LastChecked.Stored = 0x0000FFFF;  // month 15: no date
    record.UnsettledTime.Damage = EFieldDamage::ImplausibleTime;  // marked by the reader
    record.SecondaryTime.Zone = EZoneSource::Unknown;
    struct CSeen {
        std::vector<std::string> Texts;
        std::vector<ETimeStatus> Status;
        std::vector<int64_t> Micros;
        void Time(const CEventTime& event) {
            char text[FORMATTED_TIME_SIZE];
            Texts.emplace_back(text, event.FormatUtc(text));
            Status.push_back(event.Status);
            Micros.push_back(event.Status == ETimeStatus::Placed ? event.UnixMicroseconds() : 0);
        }
    } seen;
    VisitRecordTimes(record, seen);
    ASSERT_EQ(seen.Texts.size(), 5u);
    EXPECT_EQ(seen.Texts[0], "2015-08-25T11:05:37.1370000Z");
    EXPECT_EQ(seen.Micros[0], 1440500737137000);
    EXPECT_EQ(seen.Status[1], ETimeStatus::ZoneUnknown);
    EXPECT_EQ(seen.Texts[1], "");
    EXPECT_EQ(seen.Status[2], ETimeStatus::Placed);
    EXPECT_EQ(seen.Texts[2].size(), 20u);  // a FAT time: whole seconds, no fraction
    EXPECT_EQ(seen.Status[3], ETimeStatus::Damaged);
    EXPECT_EQ(seen.Status[4], ETimeStatus::Damaged);
}

// Two times of one meaning at one instant are one event; the same instant
// of two meanings, or one meaning at two instants, stay two.
TEST(RecordTimes, OneEventAnInstantOfOneMeaning) {
    const uint64_t visit = 130849743371370000ULL;
    struct {
        const char* Name;
        ETimeMeaning SecondMeaning;
        uint64_t Second;
        EZoneSource Zone;
        std::vector<std::string> Columns;
    } cases[] = {
        {"history: the visit twice", ETimeMeaning::LastVisit, visit, EZoneSource::Utc, {"primary_time"}},
        {"history: two visits", ETimeMeaning::LastVisit, visit + 1, EZoneSource::Utc, {"primary_time", "secondary_time"}},
        {"daily history: the local visit at the same moment", ETimeMeaning::LastVisitLocal, visit + 36000000000ULL,
         EZoneSource::Record, {"primary_time"}},
        {"cache: access and modification at one instant", ETimeMeaning::LastModified, visit, EZoneSource::Utc,
         {"primary_time", "secondary_time"}},
    };
    for (const auto& c : cases) {
        COrigin origin;
        CExportRecord record;
        record.Origin = &origin;
        record.Fields.Signature = RECORD_URL;
        SetTime(record.PrimaryTime, "primary_time", ETimeMeaning::LastVisit, ETimeEncoding::FileTime, visit);
        SetTime(record.SecondaryTime, "secondary_time", c.SecondMeaning, ETimeEncoding::FileTime, c.Second);
        record.SecondaryTime.Zone = c.Zone;
        record.SecondaryTime.OffsetMinutes = c.Zone == EZoneSource::Record ? 60 : 0;
        struct {
            std::vector<std::string> Columns;
            void Time(const CEventTime& event) { Columns.push_back(event.Column); }
        } seen;
        VisitRecordTimes(record, seen);
        EXPECT_EQ(seen.Columns, c.Columns) << c.Name;
    }
}

// Every meaning but None has a text of its own, which the meaning columns
// write, and a timeline name; the two visits share one name.
TEST(RecordTimes, EveryMeaningHasItsNames) {
    std::set<std::string> texts;
    for (int i = 1; i <= static_cast<int>(ETimeMeaning::CopyCreated); ++i) {
        ETimeMeaning meaning = static_cast<ETimeMeaning>(i);
        std::string text = TimeMeaningText(meaning);
        EXPECT_FALSE(text.empty()) << i;
        EXPECT_TRUE(texts.insert(text).second) << text;
        EXPECT_STRNE(TimelineDescription(meaning), "") << text;
    }
    EXPECT_STREQ(TimeMeaningText(ETimeMeaning::None), "");
    EXPECT_EQ(TimelineDescription(ETimeMeaning::LastVisit), TimelineDescription(ETimeMeaning::LastVisitLocal));
    EXPECT_STREQ(TimelineDescription(ETimeMeaning::LastAccess), "Last Access Time");
    EXPECT_STREQ(TimelineDescription(ETimeMeaning::PrimaryUnknown), "primary (meaning unknown)");
}

// A text used as an end means the last tick of the unit it names: "2015-08-25" becomes the tick
// before the next midnight, and a time to the second ends one tick before the next second. With
// all seven fraction digits given there is nothing left to widen.
TEST(RecordFilter, ParseUtcTime) {
    const uint64_t day = 130849344000000000ULL;  // 2015-08-25T00:00:00Z
    const uint64_t second = 10000000;
    struct {
        const char* Text;
        bool End;
        bool Valid;
        uint64_t Value;
    } cases[] = {
        {"2015-08-25", false, true, day},
        {"2015-08-25", true, true, day + 86400 * second - 1},
        {"2015-08-25T11:05", false, true, day + (11 * 3600 + 5 * 60) * second},
        {"2015-08-25T11:05:37Z", true, true, day + (11 * 3600 + 5 * 60 + 38) * second - 1},
        {"2015-08-25 11:05:37.137", false, true, day + (11 * 3600 + 5 * 60 + 37) * second + 1370000},
        {"2015-08-25T11:05:37.1370001Z", true, true, day + (11 * 3600 + 5 * 60 + 37) * second + 1370001},
        {"2015-02-29", false, false, 0},
        {"2016-02-29", false, true, 131011776000000000ULL},
        {"2015-08-25T24:00", false, false, 0},
        {"2015-08-25T11:05:37.12345678", false, false, 0},
        {"2015-08-25T11", false, false, 0},
        {"2015-08-25+01:00", false, false, 0},
        {"yesterday", false, false, 0},
        {"", false, false, 0},
    };
    for (const auto& c : cases) {
        uint64_t value = 0;
        EXPECT_EQ(ParseUtcTime(c.Text, c.End, value), c.Valid) << c.Text;
        // The value is compared only after a successful parse; nothing is expected of it
        // otherwise.
        if (c.Valid) {
            EXPECT_EQ(value, c.Value) << c.Text;
        }
    }
}

TEST(RecordFilter, PassesByUserStoreAndTime) {
    COrigin origin;
    CExportRecord record = RecordWithEveryTime(origin);
    record.User = "Alice";
    uint64_t access = record.PrimaryTime.Stored;
    struct {
        std::vector<std::string> Users, Stores;
        uint64_t Since, Until;
        bool Passes;
    } cases[] = {
        {{}, {}, 0, UINT64_MAX, true},
        {{"alice"}, {}, 0, UINT64_MAX, true},
        {{"bob", "ALICE"}, {"cookies", "cache"}, 0, UINT64_MAX, true},
        {{"bob"}, {}, 0, UINT64_MAX, false},
        {{}, {"history"}, 0, UINT64_MAX, false},
        {{}, {"http"}, 0, UINT64_MAX, true},  // a location prefix
        {{}, {}, access, access, true},       // one time in range is enough
        {{}, {}, access + 1, access + 10000000, false},
        {{}, {}, 0, 1, false},
    };
    for (const auto& c : cases) {
        CRecordFilter filter;
        filter.Users = c.Users;
        filter.Stores = c.Stores;
        filter.Range.HasSince = c.Since != 0;
        filter.Range.Since = c.Since;
        filter.Range.HasUntil = c.Until != UINT64_MAX;
        filter.Range.Until = c.Until;
        EXPECT_EQ(filter.Passes(record), c.Passes) << c.Users.size() << " users, " << c.Stores.size() << " stores, "
                                                   << c.Since << ".." << c.Until;
    }
}
