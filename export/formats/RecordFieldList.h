#pragma once
// The fields of an exported record in the order the CSV header and the JSON
// objects show them. Each format walks this one list, so that they agree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "export/ExportRecord.h"
#include "export/formats/TextEncoder.h"

enum class EFieldKind { Text, Number };

constexpr size_t FIELD_COUNT = 36;
extern const char* const FIELD_NAMES[FIELD_COUNT];

// Calls visit(index, kind, value, present) for every field. Text values are
// UTF-8 (or the file's bytes when the encoder keeps them raw); numbers are
// decimal text. An absent value (no time, no origin, not in this record
// type) has present false and an empty value.
class CFieldVisitor {
public:
    virtual ~CFieldVisitor() = default;
    virtual void Field(size_t index, EFieldKind kind, std::string_view value, bool present) = 0;
};

void VisitRecordFields(const CExportRecord& record, const CTextEncoder& encoder, std::string& scratch,
                       CFieldVisitor& visit);

// The copy's path relative to the store folder: "DIRECTORY/FILE", or the file
// name alone where the record names no directory; empty without a file name.
void AppendCopyPath(std::string& out, const CExportRecord& record);
// The time's value as ISO 8601: UTC with "Z" when its zone is known, the
// stored local value without "Z" otherwise. False for no time.
bool AppendRecordTime(std::string& out, const CRecordTime& time);
// "UTC", "+01:00 (from record)", "+01:00 (from --zone)" or "local (zone unknown)".
void AppendZoneText(std::string& out, const CRecordTime& time);
