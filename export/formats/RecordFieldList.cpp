#include "export/formats/RecordFieldList.h"

#include "export/TimeText.h"

const char* const FIELD_NAMES[FIELD_COUNT] = {
    "source_path", "image", "partition_offset", "fs_path", "inode", "file_deleted", "carved",
    "store", "user", "period_start", "period_end",
    "record_type", "offset", "blocks", "state", "hash_named", "allocated", "format_version",
    "location", "url_user", "url",
    "primary_time", "primary_meaning", "secondary_time", "secondary_meaning", "secondary_zone",
    "expiry", "last_checked", "hits", "cached_size",
    "directory_index", "directory_name", "file_name", "copy_path", "flags", "response_headers",
};

namespace {

void AppendNumber(std::string& out, uint64_t value) {
    char buffer[24];
    int at = sizeof buffer;
    do {
        buffer[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    out.append(buffer + at, sizeof buffer - at);
}

void AppendHex32(std::string& out, uint32_t value) {
    static const char hex[] = "0123456789abcdef";
    out += "0x";
    for (int shift = 28; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

// Visits in order, keeping the index.
struct CFieldEmitter {
    CFieldVisitor& Visit;
    std::string& Scratch;
    size_t Index = 0;

    void Text(std::string_view value, bool present = true) {
        Visit.Field(Index++, EFieldKind::Text, value, present);
    }
    void Absent(EFieldKind kind = EFieldKind::Text) { Visit.Field(Index++, kind, std::string_view(), false); }
    void Number(uint64_t value) {
        Scratch.clear();
        AppendNumber(Scratch, value);
        Visit.Field(Index++, EFieldKind::Number, Scratch, true);
    }
    void SignedNumber(int64_t value) {
        if (value < 0) return Absent(EFieldKind::Number);
        Number(static_cast<uint64_t>(value));
    }
    void Encoded(const CTextEncoder& encoder, std::string_view value, bool present = true) {
        Scratch.clear();
        encoder.Append(Scratch, value);
        Text(Scratch, present);
    }
    void Flag(EFlag flag) {
        if (flag == EFlag::Unknown) return Absent();
        Text(FlagName(flag));
    }
};

}  // namespace

void AppendCopyPath(std::string& out, const CExportRecord& record) {
    if (record.Fields.FileName.empty()) return;
    if (!record.DirectoryName.empty()) {
        out.append(record.DirectoryName);
        out += '/';
    }
    out.append(record.Fields.FileName);
}

bool AppendRecordTime(std::string& out, const CRecordTime& time) {
    if (time.IsUtcKnown()) {
        uint64_t utc = time.Utc();
        return utc != 0 && AppendFileTime(out, utc, true);
    }
    return AppendFileTime(out, time.Stored, false);
}

void AppendZoneText(std::string& out, const CRecordTime& time) {
    switch (time.Zone) {
    case EZoneSource::Utc: out += "UTC"; return;
    case EZoneSource::Record:
        AppendZoneOffset(out, time.OffsetMinutes);
        out += " (from record)";
        return;
    case EZoneSource::Option:
        AppendZoneOffset(out, time.OffsetMinutes);
        out += " (from --zone)";
        return;
    default: out += "local (zone unknown)"; return;
    }
}

void VisitRecordFields(const CExportRecord& record, const CTextEncoder& encoder, std::string& scratch,
                       CFieldVisitor& visit) {
    CFieldEmitter emit{visit, scratch};
    const COrigin& origin = *record.Origin;
    const CRecordFields& fields = record.Fields;
    bool inImage = !origin.ImagePath.empty();

    emit.Text(origin.Path);
    if (inImage) emit.Text(origin.ImagePath); else emit.Absent();
    emit.SignedNumber(inImage ? origin.PartitionOffset : -1);
    if (inImage) emit.Text(origin.Path); else emit.Absent();
    emit.SignedNumber(inImage ? origin.Inode : -1);
    if (inImage) emit.Text(origin.Deleted ? "yes" : "no"); else emit.Absent();
    if (inImage || origin.Carved) emit.Text(origin.Carved ? "yes" : "no"); else emit.Absent();

    emit.Text(StoreKindName(record.Store));
    emit.Encoded(encoder, record.User, !record.User.empty());
    if (record.Period.IsEmpty()) {
        emit.Absent();
        emit.Absent();
    } else {
        scratch.clear();
        AppendPeriodDate(scratch, record.Period.Start);
        emit.Text(scratch);
        scratch.clear();
        AppendPeriodDate(scratch, record.Period.End);
        emit.Text(scratch);
    }

    emit.Text(record.TypeName());
    emit.Number(record.Offset);
    emit.Number(fields.Blocks);
    emit.Text(record.StateName());
    emit.Flag(record.HashNamed);
    emit.Flag(record.Allocated);
    emit.Text(record.FormatVersion, !record.FormatVersion.empty());

    emit.Encoded(encoder, fields.Url, !fields.Url.empty() || !(fields.TextFaults & TEXT_FAULT_URL));
    if (record.HasUrlUser) {
        emit.Encoded(encoder, record.UrlUser);
        emit.Encoded(encoder, record.UrlPart);
    } else {
        emit.Absent();
        emit.Encoded(encoder, fields.Url, !fields.Url.empty());
    }

    bool redirect = record.IsRedirect();
    if (redirect) {
        for (int i = 0; i < 5; ++i) emit.Absent();
    } else {
        scratch.clear();
        if (AppendRecordTime(scratch, record.Primary)) emit.Text(scratch); else emit.Absent();
        emit.Text(record.Primary.Meaning);
        scratch.clear();
        if (AppendRecordTime(scratch, record.Secondary)) emit.Text(scratch); else emit.Absent();
        emit.Text(record.Secondary.Meaning);
        scratch.clear();
        AppendZoneText(scratch, record.Secondary);
        emit.Text(scratch);
    }

    if (redirect) {
        for (int i = 0; i < 10; ++i) emit.Absent();
        return;
    }
    scratch.clear();
    if (AppendFatTime(scratch, fields.Expiry)) emit.Text(scratch); else emit.Absent();
    scratch.clear();
    if (AppendFatTime(scratch, fields.LastChecked)) emit.Text(scratch); else emit.Absent();
    emit.Number(fields.Hits);
    emit.Number(fields.CachedSize);
    emit.Number(fields.DirectoryIndex);
    emit.Encoded(encoder, record.DirectoryName, !record.DirectoryName.empty());
    emit.Encoded(encoder, fields.FileName, !fields.FileName.empty());
    std::string path;
    AppendCopyPath(path, record);
    emit.Encoded(encoder, path, !path.empty());
    scratch.clear();
    AppendHex32(scratch, fields.Flags);
    emit.Text(scratch);
    if (record.HeadersAreText && !fields.Headers.empty()) emit.Encoded(encoder, fields.Headers); else emit.Absent();
}
