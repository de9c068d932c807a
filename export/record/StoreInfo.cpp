/*
 * Works out what kind of store an index file is from two sources: the folders of its path and the
 * prefixes its records' locations begin with. DescribePath reads the first; DescribeLocation reads
 * the second, one record at a time, and a CStoreTally counts the kinds found. StoreOfFile joins
 * the two, so the tally has to be filled before that call. Both readers recognise a sixteen-digit
 * period and use its length in days to tell weekly history from daily. The views they return point
 * into the caller's text, which must outlive them.
 */
#include "export/record/StoreInfo.h"

#include <iterator>

#include "base/TextCompare.h"
#include "export/record/TimeText.h"

namespace {

bool Equal(std::string_view a, std::string_view b) { return SameTextIgnoringCase(a, b); }

bool Begins(std::string_view text, std::string_view prefix) { return StartsWithIgnoringCase(text, prefix); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool AllDigits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return !text.empty();
}

// "YYYYMMDDYYYYMMDD" as a period.
bool ReadPeriod(std::string_view text, CPeriod& period) {
    // Checks the shape, not whether the digits make dates, and leaves period untouched on failure.
    if (text.size() != 16 || !AllDigits(text)) return false;
    period.Start.assign(text.substr(0, 8));
    period.End.assign(text.substr(8, 8));
    return true;
}

// From 20130310 to 20130317 is 7 days, so weekly. A period with a month such as 13 counts as 0
// days and falls to daily.
EStoreKind PeriodicKind(const CPeriod& period) {
    return PeriodDays(period) == 7 ? EStoreKind::HistoryWeekly : EStoreKind::HistoryDaily;
}

}  // namespace

const char* StoreKindName(EStoreKind kind) {
    switch (kind) {
    case EStoreKind::Cache: return "cache";
    case EStoreKind::Cookies: return "cookies";
    case EStoreKind::History: return "history";
    case EStoreKind::HistoryDaily: return "history-daily";
    case EStoreKind::HistoryWeekly: return "history-weekly";
    default: return "other";
    }
}

int64_t PeriodDays(const CPeriod& period) {
    int64_t first, second;
    if (!DaysOfDate(period.Start, first) || !DaysOfDate(period.End, second)) return 0;
    return second - first;
}

CPathInfo DescribePath(std::string_view path) {
    CPathInfo info;
    std::string_view previous;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        std::string_view part = path.substr(start, end - start);
        // Empty parts, from doubled or leading separators, leave previous alone, so "Users//bob"
        // still yields bob.
        if (!part.empty()) {
            // The user comes from the first match, the opposite of the kind below, which a deeper
            // folder may replace.
            if ((Equal(previous, "Users") || Equal(previous, "Documents and Settings")) && info.User.empty())
                info.User = part;
            // The innermost folder that names a store decides.
            if (Equal(part, "Content.IE5")) info.Kind = EStoreKind::Cache;
            else if (Equal(part, "Cookies") || Equal(part, "INetCookies")) info.Kind = EStoreKind::Cookies;
            else if (Equal(part, "History.IE5")) info.Kind = EStoreKind::History;
            else if (Begins(part, "MSHist01") && ReadPeriod(part.substr(8), info.Period))
                info.Kind = PeriodicKind(info.Period);
            else if (Equal(part, "UserData") || Equal(part, "PrivacIE") || Equal(part, "IECompatCache") ||
                     Equal(part, "IETldCache") || Equal(part, "IEDownloadHistory") || Equal(part, "Feeds Cache") ||
                     Equal(part, "DOMStore"))
                info.Kind = EStoreKind::Other;
            previous = part;
        }
        start = end + 1;
    }
    return info;
}

CLocationInfo DescribeLocation(std::string_view location) {
    CLocationInfo info;
    info.Url = location;
    std::string_view rest;
    if (Begins(location, "Visited: ")) {
        info.Kind = EStoreKind::History;
        rest = location.substr(9);
    } else if (location.size() >= 19 && location[0] == ':' && location[17] == ':' && location[18] == ' ' &&
               ReadPeriod(location.substr(1, 16), info.Period)) {
        // The prefix is a colon, 16 digits, a colon and a space, 19 characters, as in
        // ":2013031020130317: ". The size test comes first because the fixed positions are indexed
        // directly.
        info.Kind = PeriodicKind(info.Period);
        rest = location.substr(19);
    } else if (Begins(location, "Cookie:")) {
        info.Kind = EStoreKind::Cookies;
        rest = location.substr(7);
    } else {
        // Without a known prefix the first colon decides: "://" there means a cached URL, another
        // colon (as in "iedownload:") means Other, and no colon leaves Unknown.
        size_t colon = location.find(':');
        if (colon != std::string_view::npos && location.substr(colon).substr(0, 3) == "://")
            info.Kind = EStoreKind::Cache;
        else if (colon != std::string_view::npos)
            info.Kind = EStoreKind::Other;
        return info;
    }
    // Splits at the first '@', so a later one stays in the URL. With none, Url keeps the whole
    // location, prefix included.
    size_t at = rest.find('@');
    if (at != std::string_view::npos) {
        info.HasUser = true;
        info.User = rest.substr(0, at);
        info.Url = rest.substr(at + 1);
    }
    return info;
}

// The enumerator's value is the index, so a kind added to EStoreKind needs a larger Counts.
void CStoreTally::Add(EStoreKind kind) { ++Counts[static_cast<size_t>(kind)]; }

EStoreKind CStoreTally::Leading() const {
    // Records whose location shows no kind (Unknown) do not vote.
    size_t best = 0;
    uint64_t bestCount = 0;
    // The strict comparison gives a tie to the kind declared earlier: two Cache and two Cookies
    // votes yield Cache.
    for (size_t kind = 1; kind < std::size(Counts); ++kind)
        if (Counts[kind] > bestCount) best = kind, bestCount = Counts[kind];
    return static_cast<EStoreKind>(best);
}

EStoreKind StoreOfFile(const CPathInfo& path, const CStoreTally& tally) {
    if (path.Kind != EStoreKind::Unknown) return path.Kind;
    EStoreKind leading = tally.Leading();
    return leading != EStoreKind::Unknown ? leading : EStoreKind::Cache;
}
