#pragma once
// One exported record: every field the formats write, as values and views
// into the index image. Knows nothing of text formats.
#include <cstdint>
#include <string_view>

#include "export/StoreInfo.h"
#include "index/RecordFields.h"
#include "sources/Origin.h"

enum class ERecordState { Live, Deleted, HashOnly, Carved };
enum class EFlag { Unknown, No, Yes };

// Where the zone of a time the file keeps in local time came from.
enum class EZoneSource {
    Utc,      // the file keeps it in UTC
    Record,   // the offset the record itself shows (daily history holds both)
    Option,   // the offset the user gave with --zone
    Unknown,  // local time of an unknown zone: shown as it is, marked local
};

struct CRecordTime {
    uint64_t Stored = 0;        // as the file holds it
    const char* Meaning = "";
    EZoneSource Zone = EZoneSource::Utc;
    int64_t OffsetMinutes = 0;  // east of UTC, for Record and Option
    // The UTC value, when it is known; Stored for a UTC time. 0 for no time.
    uint64_t Utc() const;
    bool IsUtcKnown() const { return Zone != EZoneSource::Unknown; }
};

struct CExportRecord {
    const COrigin* Origin = nullptr;
    EStoreKind Store = EStoreKind::Other;
    std::string_view User;          // the profile's user, from the path
    CPeriod Period;                 // periodic history only
    uint64_t Offset = 0;            // in the file, or in the scanned image when carved
    ERecordState State = ERecordState::Live;
    EFlag HashNamed = EFlag::Unknown;
    EFlag Allocated = EFlag::Unknown;
    std::string_view FormatVersion;
    CRecordFields Fields;
    // The location split into user and URL (history and cookies only).
    bool HasUrlUser = false;
    std::string_view UrlUser;
    std::string_view UrlPart;
    std::string_view DirectoryName;  // empty when the record names none
    CRecordTime Primary;             // the time at 0x10
    CRecordTime Secondary;           // the time at 0x08
    bool HeadersAreText = false;     // cache records keep the HTTP response header there

    bool IsRedirect() const;
    const char* TypeName() const;
    const char* StateName() const;
};

const char* FlagName(EFlag flag);  // "yes", "no", or "" when unknown
