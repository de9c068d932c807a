#include "export/formats/Writers.h"

#include "base/Digits.h"
#include "base/TextEscapes.h"
#include "export/record/TimeText.h"

namespace {

void AppendNumber(std::string& out, int64_t value) {
    if (value < 0) {
        out += '-';
        value = -value;
    }
    char buffer[24];
    out.append(buffer, WriteDecimal(buffer, static_cast<uint64_t>(value)));
}

// The body format's fields are split at "|" and its lines at line ends, so
// those characters of a name are escaped, and so are the "%" and "\" that
// begin escapes, so that every one can be undone: "|" as %7C, "%" as %25,
// "\" as \\, CR and LF as \r and \n, and a byte of a path that is no part
// of UTF-8 as \xNN (the escape the other formats give it).
void AppendName(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
        case '|': out += "%7C"; break;
        case '%': out += "%25"; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x80) {
                out += c;
            } else if (size_t length = Utf8SequenceLength(text, i)) {
                out.append(text.data() + i, length);
                i += length - 1;
            } else {
                const char escape[4] = {'\\', 'x', HEX_DIGITS[static_cast<unsigned char>(c) >> 4],
                                        HEX_DIGITS[static_cast<unsigned char>(c) & 0xF]};
                out.append(escape, sizeof escape);
            }
        }
    }
}

// A time that is damaged (outside 1970 to 2100) stays out of a timeline.
int64_t Seconds(const CRecordTime& time) {
    int64_t seconds = 0;
    if (time.Damage != EFieldDamage::None || !time.IsUtcKnown() || !FileTimeToUnixSeconds(time.Utc(), seconds)) return 0;
    return seconds;
}

}  // namespace

void CBodyfileWriter::Write(const CExportRecord& record) {
    // The line gathers apart, then goes to the sink whole.
    std::string& out = Line;
    out.assign("0|");
    // The name: the location, then what it is and where it lies, so that
    // copies of one store in other places, and a deleted file, are told apart.
    const COrigin& origin = *record.Origin;
    Scratch.clear();
    Encoder.Append(Scratch, record.Fields.Location.Value);
    Scratch += " (";
    Scratch += StoreKindName(record.Store);
    Scratch += ' ';
    Scratch += record.TypeName();
    Scratch += ", record ";
    Scratch += record.StateName();
    if (origin.Deleted) Scratch += ", file deleted";
    Scratch += ") ";
    // The path through the stack, as the other formats' source_path.
    Scratch += origin.SourcePathText();
    if (origin.Carved && origin.Steps.empty()) Scratch += origin.Path.empty() ? "carved" : ": carved";
    Scratch += '@';
    AppendNumber(Scratch, static_cast<int64_t>(record.Offset));
    AppendName(out, Scratch);
    out += '|';
    AppendNumber(out, record.Origin->Inode >= 0 ? record.Origin->Inode : 0);
    out += "|0|0|0|";
    uint64_t size = record.Fields.CachedSize.Present ? record.Fields.CachedSize.Value : 0;
    AppendNumber(out, static_cast<int64_t>(size > INT64_MAX ? INT64_MAX : size));

    // A weekly history file's time at 0x10 is the file's own creation, the
    // same in every record: no time of the entry.
    int64_t access = 0, modified = 0, changed = 0, created = 0;
    if (!record.IsRedirect()) {
        if (record.Store == EStoreKind::HistoryWeekly) {
            access = Seconds(record.SecondaryTime);
        } else {
            access = Seconds(record.PrimaryTime);
            modified = Seconds(record.SecondaryTime);
        }
        changed = Seconds(record.LastChecked);
    }
    for (int64_t time : {access, modified, changed, created}) {
        out += '|';
        AppendNumber(out, time);
    }
    out += '\n';
    // The copy beside a cache record, on a line of its own with its file
    // system's times, so that when it was written sits beside the record's.
    if (record.Copy.File != nullptr) {
        const CLayerFile& copy = *record.Copy.File;
        out += "0|";
        Scratch.clear();
        AppendPathText(Scratch, copy.Path);
        Scratch += " (cached copy, file ";
        Scratch += CopyStateName(record.Copy.State);
        Scratch += ", of ";
        Encoder.Append(Scratch, record.Fields.Location.Value);
        Scratch += ") ";
        Scratch += origin.SourcePathText();
        Scratch += '@';
        AppendNumber(Scratch, static_cast<int64_t>(record.Offset));
        AppendName(out, Scratch);
        out += '|';
        AppendNumber(out, copy.Id >= 0 ? copy.Id : 0);
        out += "|0|0|0|";
        AppendNumber(out, static_cast<int64_t>(copy.Size > INT64_MAX ? INT64_MAX : copy.Size));
        const CCopyTimes& times = *record.Copy.Times;
        for (const CRecordTime* time : {&times.Accessed, &times.Modified, &times.Changed, &times.Created}) {
            out += '|';
            AppendNumber(out, time->HoldsTime() ? Seconds(*time) : 0);
        }
        out += '\n';
    }
    Sink.Append(out);
    Sink.Commit();
}
