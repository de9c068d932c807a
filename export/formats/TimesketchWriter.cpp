#include <cstring>

#include "export/formats/JsonText.h"
#include "export/formats/Writers.h"

namespace {

size_t FieldIndex(const char* name) {
    for (size_t i = 0; i < FIELD_COUNT; ++i)
        if (strcmp(FIELD_NAMES[i], name) == 0) return i;
    return FIELD_COUNT;
}

// The fields a message is made of, found by their export names, so that a
// field the list gains (a page title) joins the message when it has one of them.
struct CMessageFields {
    size_t Store = FieldIndex("store");
    size_t User = FieldIndex("user");
    size_t UrlUser = FieldIndex("url_user");
    size_t Url = FieldIndex("url");
    size_t Location = FieldIndex("location");
    size_t Title = FieldIndex("page_title") != FIELD_COUNT ? FieldIndex("page_title") : FieldIndex("title");
    size_t CopyPath = FieldIndex("copy_path");
    size_t State = FieldIndex("state");
    size_t FileDeleted = FieldIndex("file_deleted");
};

// The record's fields as JSON, keeping the message's parts on the way.
struct CEventFields {
    const CMessageFields& Names;
    CJsonFields<CTextBuffer> Json;
    const CTextEncoder& Encoder;
    std::string& Converted;
    std::string Parts[9];
    void Keep(size_t index, std::string_view value, bool present) {
        const size_t* names = &Names.Store;
        for (size_t i = 0; i < 9; ++i)
            if (names[i] == index && present) Parts[i].assign(value);
    }
    void Field(size_t index, EFieldKind kind, std::string_view value, bool present) {
        if (kind == EFieldKind::FileText) {
            value = Encoder.Encode(value, Converted);
            kind = EFieldKind::Text;
        }
        Keep(index, value, present);
        Json.Field(index, kind, value, present);
    }
};

void AppendSigned(COutputSink& sink, int64_t value) {
    char text[24];
    size_t at = 0;
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
        text[at++] = '-';
        magnitude = 0 - magnitude;
    }
    at += RecordFieldsDetail::FormatNumber(text + at, magnitude);
    sink.Append(text, at);
}

}  // namespace

void CTimesketchWriter::Write(const CExportRecord& record) {
    static const CMessageFields names;
    Fields.Clear();
    CEventFields visit{names, CJsonFields<CTextBuffer>{Fields, Encoder, Scratch.Text}, Encoder, Scratch.Text, {}};
    bool message = false;
    struct CEvents {
        CTimesketchWriter& Writer;
        const CExportRecord& Record;
        CEventFields& Visit;
        bool& MessageMade;
        uint64_t Placed = 0;
        void Time(const CEventTime& event) {
            Writer.Counts.Count(event);
            if (event.Status != ETimeStatus::Placed) return;
            ++Placed;
            if (!Writer.Range.Contains(event.Utc)) return;
            if (!MessageMade) {
                VisitRecordFields(Record, Writer.Scratch, Visit);
                Writer.MakeMessage(Visit.Parts);
                MessageMade = true;
            }
            Writer.WriteEvent(Record, event);
        }
    } events{*this, record, visit, message};
    VisitRecordTimes(record, events);
    if (events.Placed == 0) ++Counts.RecordsWithoutEvent;
}

void CTimesketchWriter::MakeMessage(const std::string* parts) {
    // store, user, URL, title, file, state (and a deleted file).
    const std::string &store = parts[0], &user = parts[1].empty() ? parts[2] : parts[1];
    const std::string& url = parts[3].empty() ? parts[4] : parts[3];
    std::string text = store;
    if (!user.empty()) text += " " + user;
    text += ": " + url;
    if (!parts[5].empty()) text += " \"" + parts[5] + "\"";
    if (!parts[6].empty()) text += " file " + parts[6];
    text += " (" + parts[7];
    if (parts[8] == "yes") text += ", file deleted";
    text += ")";
    Message.clear();
    CStringOut out{Message};
    WriteJsonString(out, text);
}

void CTimesketchWriter::WriteEvent(const CExportRecord& record, const CEventTime& event) {
    Sink.Append("{\"message\":", 11);
    Sink.Append(Message);
    char text[FORMATTED_TIME_SIZE > FORMATTED_ZONE_SIZE ? FORMATTED_TIME_SIZE : FORMATTED_ZONE_SIZE];
    Sink.Append(",\"datetime\":\"", 13);
    Sink.Append(text, event.FormatUtc(text));
    Sink.Append("\",\"timestamp\":", 14);
    AppendSigned(Sink, event.UnixMicroseconds());
    Sink.Append(",\"timestamp_desc\":", 18);
    WriteJsonString(Sink, event.Description);
    Sink.Append(",\"time_column\":\"", 16);
    Sink.Append(std::string_view(event.Column));
    Sink.Append("\",\"time_zone\":\"", 15);
    Sink.Append(text, event.FormatZone(text));
    Sink.Append("\",\"data_type\":\"", 15);
    Sink.Append(std::string_view(TimelineDataType(record)));
    Sink.Append("\",", 2);
    Sink.Append(Fields.View());
    Sink.Append("}\n", 2);
    Sink.Commit();
}

void CTimesketchWriter::End() { Counts.Report(ReportStream); }
