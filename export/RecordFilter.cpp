/*
 * Turns the filter options into a set of users, a set of stores and a time range, and tests each
 * record against them. Set checks and stores the options, with ParseUtcTime making ticks since
 * 1601 of the two ends; Passes then joins three tests, each of which lets everything through when
 * its option was not given. Within one option any match is enough, while the options together must
 * all hold.
 */
#include "export/RecordFilter.h"

#include "base/TextCompare.h"
#include "export/record/StoreInfo.h"
#include "export/record/TimeText.h"
#include "export/formats/RecordTimes.h"

namespace {


// The location prefix of a store the exporter knows no kind for.
std::string PrefixOf(std::string_view store) {
    if (SameTextIgnoringCase(store, "download")) return "iedownload:";
    return std::string(store) + ":";
}

// Reads exactly count digits, with no sign or space allowed, and fails rather than read past the
// end. On false, value may hold part of the number. The callers ask for at most seven digits,
// which an unsigned holds.
bool ReadDigits(std::string_view text, size_t at, size_t count, unsigned& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

}  // namespace

bool ParseUtcTime(std::string_view text, bool endOfPeriod, uint64_t& fileTime) {
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
    unsigned year, month, day, hour = 0, minute = 0, second = 0;
    if (!ReadDigits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !ReadDigits(text, 5, 2, month) ||
        text[7] != '-' || !ReadDigits(text, 8, 2, day))
        return false;
    static const unsigned monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The table allows 29 days in February; the leap year test below takes the day back, so
    // 2015-02-29 fails and 2016-02-29 passes. Years before 1601 are refused because the result
    // counts up from 1601 and has no sign.
    if (year < 1601 || month < 1 || month > 12 || day < 1 || day > monthDays[month - 1]) return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return false;
    // The length of what the text names, in ticks, for the end of a range.
    uint64_t period = 86400ULL * TICKS_PER_SECOND;
    uint64_t fraction = 0;
    size_t at = 10;
    if (at < text.size()) {
        // With at = 10, the hour is read at 11, the colon at 13 and the minute at 14. An hour
        // without minutes is refused, and period shrinks with each finer part the text gives.
        if ((text[at] != 'T' && text[at] != 't' && text[at] != ' ') || !ReadDigits(text, at + 1, 2, hour) ||
            at + 3 >= text.size() || text[at + 3] != ':' || !ReadDigits(text, at + 4, 2, minute))
            return false;
        at += 6;
        period = 60ULL * TICKS_PER_SECOND;
        if (at < text.size()) {
            if (text[at] != ':' || !ReadDigits(text, at + 1, 2, second)) return false;
            at += 3;
            period = TICKS_PER_SECOND;
            if (at < text.size()) {
                if (text[at] != '.' && text[at] != ',') return false;
                size_t digits = text.size() - at - 1;
                unsigned value;
                if (digits < 1 || digits > 7 || !ReadDigits(text, at + 1, digits, value)) return false;
                period = 1;
                // Scales the digits to seven places, the size of a tick. For ".25", value goes
                // from 25 to 2500000 and period from 1 to 100000, so the end of that period is
                // 2599999 ticks into the second.
                for (size_t i = digits; i < 7; ++i) value *= 10, period *= 10;
                fraction = value;
                at = text.size();
            }
        }
    }
    if (at != text.size() || hour > 23 || minute > 59 || second > 59) return false;
    // Days before 1970 are negative, so the sum is signed and is cast only after the shift to 1601
    // has made it zero or more; 1601-01-01 gives 0.
    int64_t seconds = DaysFromCivil(year, month, day) * SECONDS_PER_DAY + hour * 3600 + minute * 60 + second;
    fileTime = static_cast<uint64_t>(seconds + SECONDS_1601_TO_1970) * TICKS_PER_SECOND + fraction;
    // One tick short of the next period: "2015-08-25T11:05" as an end means 11:05:59.9999999, so a
    // range that includes its end does not reach into 11:06.
    if (endOfPeriod) fileTime += period - 1;
    return true;
}

bool CRecordFilter::IsStoreName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

bool CRecordFilter::Set(const std::vector<std::string>& users, const std::vector<std::string>& stores,
                        const std::string& since, const std::string& until, std::string& error) {
    // All store names are checked before anything is stored, so a bad one leaves the filter as it
    // was.
    for (const std::string& store : stores) {
        if (!IsStoreName(store)) {
            error = "--store: not a store kind or prefix: " + store;
            return false;
        }
    }
    Users = users;
    Stores = stores;
    // Both ends go through the same loop; the references make it write straight into Range.
    struct {
        const std::string& Text;
        const char* Option;
        bool End;
        bool& Has;
        uint64_t& Value;
    } ends[] = {{since, "--since", false, Range.HasSince, Range.Since},
                {until, "--until", true, Range.HasUntil, Range.Until}};
    for (auto& end : ends) {
        if (end.Text.empty()) continue;
        if (!ParseUtcTime(end.Text, end.End, end.Value)) {
            error = std::string(end.Option) + ": not a UTC time such as 2015-08-25 or 2015-08-25T11:05:37Z: " + end.Text;
            return false;
        }
        end.Has = true;
    }
    // Equal ends are allowed, and the same date given for both covers that whole day, as --until
    // was moved to its last tick.
    if (Range.HasSince && Range.HasUntil && Range.Since > Range.Until) {
        error = "--since is after --until";
        return false;
    }
    return true;
}

bool CRecordFilter::Passes(const CExportRecord& record) const {
    return UserPasses(record) && StorePasses(record) && TimePasses(record);
}

bool CRecordFilter::UserPasses(const CExportRecord& record) const {
    if (Users.empty()) return true;
    for (const std::string& user : Users)
        if (SameTextIgnoringCase(record.User, user) || (record.HasUrlUser && SameTextIgnoringCase(record.UrlUser(), user))) return true;
    return false;
}

bool CRecordFilter::StorePasses(const CExportRecord& record) const {
    if (Stores.empty()) return true;
    std::string_view kind = StoreKindName(record.Store);
    // A name may match the record's kind or the start of its location: "iecompat" also finds
    // locations that begin with "iecompat:". The colon keeps it from matching a longer prefix such
    // as "iecompat2:".
    for (const std::string& store : Stores) {
        if (SameTextIgnoringCase(kind, store)) return true;
        if (StartsWithIgnoringCase(record.Fields.Location.Value, PrefixOf(store))) return true;
    }
    return false;
}

namespace {
// Takes the record's times one by one. Inside only ever turns true, so their order does not
// matter. A time that is not Placed is not compared, and a record with no Placed time fails once a
// range is set.
struct CRangeCheck {
    const CTimeRange& Range;
    bool Inside = false;
    void Time(const CEventTime& event) {
        if (event.Status == ETimeStatus::Placed && Range.Contains(event.Utc)) Inside = true;
    }
};
}  // namespace

bool CRecordFilter::TimePasses(const CExportRecord& record) const {
    if (!Range.IsSet()) return true;
    CRangeCheck check{Range};
    // The record's own times: the copy's are its file system's.
    VisitRecordTimes(record, check, true);
    return check.Inside;
}
