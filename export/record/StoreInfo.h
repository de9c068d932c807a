#pragma once
// What a file's path and a record's location text tell about the store: its
// kind, the profile's user, the period of a periodic history file.
#include <cstdint>
#include <string>
#include <string_view>

enum class EStoreKind { Unknown, Cache, Cookies, History, HistoryDaily, HistoryWeekly, Other };

const char* StoreKindName(EStoreKind kind);

// A history period: its first day and the day after its last, "YYYYMMDD" each.
struct CPeriod {
    std::string Start;
    std::string End;
    bool IsEmpty() const { return Start.empty(); }
};

struct CPathInfo {
    EStoreKind Kind = EStoreKind::Unknown;  // from the folder names alone
    std::string_view User;                  // after "Users/" or "Documents and Settings/"
    CPeriod Period;                         // from an "MSHist01YYYYMMDDYYYYMMDD" folder
};

// The path's folders, either separator, letter case ignored. The user's view points into path.
CPathInfo DescribePath(std::string_view path);

struct CLocationInfo {
    EStoreKind Kind = EStoreKind::Unknown;  // from the prefix alone
    CPeriod Period;                         // ":YYYYMMDDYYYYMMDD: "
    bool HasUser = false;                   // "PREFIX USER@URL" or "Cookie:USER@HOST/PATH"
    std::string_view User;
    std::string_view Url;                   // the location after the user, or all of it
};

CLocationInfo DescribeLocation(std::string_view location);

// The store is a property of the file: the folder's kind, else the kind the
// location prefixes of most of its records show, else cache. One record's
// odd location says nothing (a cache may hold any text there). A period of
// seven days is weekly, any other daily.
class CStoreTally {
public:
    void Add(EStoreKind kind);
    // The kind most records showed; Unknown when none showed one.
    EStoreKind Leading() const;

private:
    uint64_t Counts[7] = {};
};
EStoreKind StoreOfFile(const CPathInfo& path, const CStoreTally& tally);

// Days from the first to the second "YYYYMMDD" date; 0 when either is not a date.
int64_t PeriodDays(const CPeriod& period);
