#include "export/formats/RecordFieldList.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "export/formats/RecordWriter.h"

#include "export/record/TimeText.h"

const std::vector<const char*>& CFieldNames::List() {
    // Named once, by a visit of a record of no file: a visit names every
    // column whatever the record holds.
    static const std::vector<const char*> names = [] {
        COrigin origin;
        CExportRecord sample;
        sample.Origin = &origin;
        CFieldScratch scratch;
        CFieldNameList list;
        VisitRecordFields(sample, scratch, list);
        return list.Names;
    }();
    return names;
}

void AppendCopyPath(std::string& out, const CExportRecord& record) {
    if (record.Fields.FileName.Value.empty()) return;
    if (!record.DirectoryName.empty()) {
        out.append(record.DirectoryName);
        out += '/';
    }
    out.append(record.Fields.FileName.Value);
}

size_t FormatRecordTime(char* out, const CRecordTime& time) {
    if (time.Never) {
        memcpy(out, "never", 5);
        return 5;
    }
    if (!time.HoldsTime()) return 0;
    if (time.Encoding == ETimeEncoding::FatTime) return FormatFatTime(out, static_cast<uint32_t>(time.Stored));
    if (time.IsUtcKnown()) {
        uint64_t utc = time.Utc();
        return utc != 0 ? FormatIsoFileTime(out, utc, true) : 0;
    }
    return FormatIsoFileTime(out, time.Stored, false);
}

size_t FormatZoneText(char* out, const CRecordTime& time) {
    auto put = [&](size_t at, std::string_view text) {
        memcpy(out + at, text.data(), text.size());
        return at + text.size();
    };
    switch (time.Zone) {
    case EZoneSource::Utc: return put(0, "UTC");
    case EZoneSource::Record: return put(FormatZoneOffset(out, time.OffsetMinutes), " (from record)");
    case EZoneSource::Option: return put(FormatZoneOffset(out, time.OffsetMinutes), " (from --zone)");
    default: return put(0, "local (zone unknown)");
    }
}


std::unique_ptr<CExportRecord> CRecordWriter::NewRecord() {
    std::unique_ptr<CExportRecord> record = NewRecordToReset();
    ResetRecord(*record);
    return record;
}

std::unique_ptr<CExportRecord> CRecordWriter::NewRecordToReset() {
    if (Spares.empty()) return std::make_unique<CExportRecord>();
    std::unique_ptr<CExportRecord> record = std::move(Spares.back());
    Spares.pop_back();
    return record;
}

void CRecordWriter::KeepSparesUntilExit() {
    // Never destroyed, so still reachable at exit: no leak.
    static auto* const kept = new std::vector<std::unique_ptr<CExportRecord>>();
    for (auto& record : Spares) kept->push_back(std::move(record));
    Spares.clear();
}

void CRecordWriter::Recycle(std::unique_ptr<CExportRecord> record) {
    // Enough for the records in flight; more would only hold memory.
    if (Spares.size() < 4096) Spares.push_back(std::move(record));
}
