#pragma once
// Which records (and, in the event formats, which of their times) an export
// keeps: --user, --store, --since and --until. A record passes when it is of
// one of the users and one of the stores named, and, with a time range, when
// one of its times lies in it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/record/ExportRecord.h"
#include "export/formats/RecordTimes.h"

// "YYYY-MM-DD", "YYYY-MM-DDThh:mm", "YYYY-MM-DDThh:mm:ss" with up to seven
// fractional digits, a space for the "T", a "Z" at the end optional; always
// UTC. endOfPeriod takes the last instant of what the text names (the whole
// day of a date, the whole second of "...:ss"), for the range's end. False
// for anything else.
bool ParseUtcTime(std::string_view text, bool endOfPeriod, uint64_t& fileTime);

class CRecordFilter {
public:
    std::vector<std::string> Users;   // the profile's user or the record's own; letter case ignored
    std::vector<std::string> Stores;  // store kinds, or location prefixes of other stores
    CTimeRange Range;

    bool IsSet() const { return !Users.empty() || !Stores.empty() || Range.IsSet(); }
    // From the options --user, --store, --since and --until (empty for
    // none); false, with what is wrong, for a value that is none.
    bool Set(const std::vector<std::string>& users, const std::vector<std::string>& stores, const std::string& since,
             const std::string& until, std::string& error);
    bool Passes(const CExportRecord& record) const;

    // A store kind the filter takes: a kind's name, "download", or a prefix
    // of letters, digits, "-" and "_" (e.g. "iecompat").
    static bool IsStoreName(std::string_view name);

private:
    bool UserPasses(const CExportRecord& record) const;
    bool StorePasses(const CExportRecord& record) const;
    bool TimePasses(const CExportRecord& record) const;
};

#include "export/formats/RecordWriter.h"

// Hands on only the records the filter passes.
class CFilteringWriter : public CForwardingWriter {
public:
    CFilteringWriter(CRecordWriter& inner, const CRecordFilter& filter) : CForwardingWriter(inner), Filter(filter) {}

    // A record the filter holds back is done with, nothing written; the
    // filter depends on the record alone.
    bool WritesAhead() const override { return Inner.WritesAhead(); }
    bool WriteAhead(const CExportRecord& record, CTextBuffer& out) override {
        return !Filter.Passes(record) || Inner.WriteAhead(record, out);
    }
    void WriteMade(std::string_view bytes, const CMadeRecords& records) override { Inner.WriteMade(bytes, records); }

private:
    bool Pass(const CExportRecord& record) override { return Filter.Passes(record); }

    const CRecordFilter& Filter;
};
