#include <atomic>
#include <cstring>
#include <vector>

#include "export/formats/ExportThreads.h"
#include "export/formats/JsonText.h"
#include "export/formats/Writers.h"

#if BRINDLEWICK_EXPORT_THREADS
#include <mutex>
#include <thread>

#include "export/formats/BatchFormatting.h"
#endif

// Named, not anonymous: CFormat's events, which have linkage, are made of these.
namespace TimesketchDetail {

size_t FieldIndex(const char* name) {
    for (size_t i = 0; i < FIELD_NAMES.Count(); ++i)
        if (strcmp(FIELD_NAMES[i], name) == 0) return i;
    return FIELD_NAMES.Count();
}

// The parts of a message, found among the fields by their export names, so
// that a field the list gains (a page title) joins the message once it has
// one of these names.
enum EPart { STORE, USER, URL_USER, URL, LOCATION, TITLE, COPY_PATH, STATE, FILE_DELETED, PART_COUNT };

struct CMessageParts {
    std::vector<signed char> PartOf = std::vector<signed char>(FIELD_NAMES.Count(), -1);
    CMessageParts() {
        const char* names[PART_COUNT] = {"store", "user", "url_user", "url", "location",
                                         FieldIndex("page_title") != FIELD_NAMES.Count() ? "page_title" : "title",
                                         "copy_path", "state", "file_deleted"};
        for (int part = 0; part < PART_COUNT; ++part) {
            size_t index = FieldIndex(names[part]);
            if (index != FIELD_NAMES.Count()) PartOf[index] = static_cast<signed char>(part);
        }
    }
};

// The record's fields as JSON, keeping the message's parts on the way. A
// field without a value is left out, not written as null: a timeline tool
// takes a missing attribute as empty, and a third of an event's bytes were
// nulls.
struct CEventFields {
    CJsonFields<CTextBuffer> Json;
    const CTextEncoder& Encoder;
    std::string& Converted;
    std::string Parts[PART_COUNT];
    static constexpr bool COLLECTS_NAMES = true;
    void Name(size_t index, const char* name) { Json.Name(index, name); }
    void Field(size_t index, EFieldKind kind, std::string_view value, bool present) {
        static const CMessageParts parts;
        if (kind == EFieldKind::FileText) {
            value = Encoder.Encode(value, Converted);
            kind = EFieldKind::Text;
        }
        int part = parts.PartOf[index];
        if (part >= 0 && present) Parts[part].assign(value);
        Json.Field(index, kind, value, present);
    }
};

// store, user, URL, title, file, state (and a deleted file), as JSON text.
void MakeMessage(CTextBuffer& message, const std::string* parts) {
    const std::string& user = parts[USER].empty() ? parts[URL_USER] : parts[USER];
    const std::string& url = parts[URL].empty() ? parts[LOCATION] : parts[URL];
    CTextBuffer text;
    text.Append(parts[STORE]);
    if (!user.empty()) {
        text.Append(' ');
        text.Append(user);
    }
    text.Append(": ", 2);
    text.Append(url);
    if (!parts[TITLE].empty()) {
        text.Append(" \"", 2);
        text.Append(parts[TITLE]);
        text.Append('"');
    }
    if (!parts[COPY_PATH].empty()) {
        text.Append(" file ", 6);
        text.Append(parts[COPY_PATH]);
    }
    text.Append(" (", 2);
    text.Append(parts[STATE]);
    if (parts[FILE_DELETED] == "yes") text.Append(", file deleted", 14);
    text.Append(')');
    message.Clear();
    WriteJsonString(message, text.View());
}

template <class Out>
void AppendSigned(Out& out, int64_t value) {
    char text[24];
    size_t at = 0;
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
        text[at++] = '-';
        magnitude = 0 - magnitude;
    }
    at += RecordFieldsDetail::FormatNumber(text + at, magnitude);
    out.Append(text, at);
}

template <class Out>
void WriteEvent(Out& out, const CExportRecord& record, const CEventTime& event, const CTextBuffer& message,
                const CTextBuffer& fields) {
    out.Append("{\"message\":", 11);
    out.Append(message.View());
    char text[FORMATTED_TIME_SIZE > FORMATTED_ZONE_SIZE ? FORMATTED_TIME_SIZE : FORMATTED_ZONE_SIZE];
    out.Append(",\"datetime\":\"", 13);
    out.Append(text, event.FormatUtc(text));
    out.Append("\",\"timestamp\":", 14);
    AppendSigned(out, event.UnixMicroseconds());
    out.Append(",\"timestamp_desc\":", 18);
    WriteJsonString(out, event.Description);
    // A record without a time has no time column or zone to name.
    if (event.Status != ETimeStatus::NotATime) {
        out.Append(",\"time_column\":\"", 16);
        out.Append(std::string_view(event.Column));
        out.Append("\",\"time_zone\":\"", 15);
        out.Append(text, event.FormatZone(text));
        out.Append('"');
    }
    out.Append(",\"data_type\":\"", 14);
    out.Append(std::string_view(TimelineDataType(record)));
    out.Append('"');
    if (fields.View().size() > 0) out.Append(',');
    out.Append(fields.View());
    out.Append("}\n", 2);
}

}  // namespace TimesketchDetail

template <class Out>
void CTimesketchWriter::CFormat::Format(Out& out, const CExportRecord& record) {
    using namespace TimesketchDetail;
    struct CEvents {
        CFormat& Format;
        Out& Output;
        const CExportRecord& Record;
        CEventFields Visit;
        bool FieldsMade = false;
        uint64_t Placed = 0;
        void Time(const CEventTime& event) {
            Format.Counts.Count(event);
            if (event.Status != ETimeStatus::Placed) return;
            ++Placed;
            if (!Format.Range.Contains(event.Utc)) return;
            Write(event);
        }
        void Write(const CEventTime& event) {
            if (!FieldsMade) {
                // Once a record, and only when one of its times is written.
                Format.Fields.Clear();
                VisitRecordFields(Record, Format.Scratch, Visit);
                MakeMessage(Format.Message, Visit.Parts);
                FieldsMade = true;
            }
            WriteEvent(Output, Record, event, Format.Message, Format.Fields);
        }
    } events{*this, out, record, CEventFields{{Fields, *Encoder, Scratch.Text, true}, *Encoder, Scratch.Text, {}}};
    VisitRecordTimes(record, events);
    if (events.Placed != 0) return;
    ++Counts.RecordsWithoutEvent;
    // A time-less event lies in no range of times.
    if (Range.IsSet()) return;
    Counts.NotATimeWritten = true;
    events.Write(NotATimeEvent());
}

#if BRINDLEWICK_EXPORT_THREADS
struct CTimesketchWriter::CParallel : CBatchFormatting<CFormat> {
    CParallel(CTimesketchWriter& owner, const CFormat& prototype, CWorkerPool& pool)
        : CBatchFormatting<CFormat>(prototype, pool,
                                    [&owner](std::unique_ptr<CExportRecord> record) { owner.Recycle(std::move(record)); }) {}
};
#else
// One thread: every record is formatted as it comes.
struct CTimesketchWriter::CParallel {
    void Add(std::unique_ptr<CExportRecord>, COutputSink&) {}
    void Flush(COutputSink&) {}
    template <class Visit>
    void ForEachFormat(Visit) {}
};
#endif

// The formats the threads that write ahead use, one each, kept until the
// end for what they counted. A thread finds its own by the writer's number,
// not its address, which a later writer may be given.
struct CTimesketchWriter::CAhead {
    uint64_t Number = 0;
#if BRINDLEWICK_EXPORT_THREADS
    std::mutex Lock;
#endif
    std::vector<std::unique_ptr<CFormat>> Formats;
};

namespace {
std::atomic<uint64_t> WRITERS_MADE{0};
}

CTimesketchWriter::CTimesketchWriter(COutputSink& sink, const CTextEncoder& encoder, const CTimeRange& range,
                                     const CReportChannel& report)
    : Sink(sink), Encoder(encoder), ReportStream(report) {
    Main.Encoder = &Encoder;
    Main.Range = range;
    Ahead.reset(new CAhead);
    Ahead->Number = ++WRITERS_MADE;
}

CTimesketchWriter::~CTimesketchWriter() = default;

bool CTimesketchWriter::UseWorkers() {
#if BRINDLEWICK_EXPORT_THREADS
    // Decided once: where no workers start, asking again would ask the
    // system for its processors (a file read) at every later record.
    if (!Parallel && Written <= CParallel::BATCH && ++Written > CParallel::BATCH) {
        // Workers only for a run of many records, as for CSV.
        if (CWorkerPool* pool = ExportPool()) {
            CFormat prototype;
            prototype.Encoder = &Encoder;
            prototype.Range = Main.Range;
            Parallel.reset(new CParallel(*this, prototype, *pool));
        }
    }
#endif
    return Parallel != nullptr;
}

void CTimesketchWriter::Write(const CExportRecord& record) {
    if (UseWorkers()) return Parallel->Add(std::make_unique<CExportRecord>(record), Sink);
    Main.Format(Sink, record);
    Sink.Commit();
}

void CTimesketchWriter::Take(std::unique_ptr<CExportRecord> record) {
    if (UseWorkers()) return Parallel->Add(std::move(record), Sink);
    Main.Format(Sink, *record);
    Sink.Commit();
    Recycle(std::move(record));
}

CTimesketchWriter::CFormat& CTimesketchWriter::ThreadFormat() {
#if BRINDLEWICK_EXPORT_THREADS
    struct CMine {
        uint64_t Writer = 0;
        CFormat* Format = nullptr;
    };
    thread_local CMine mine;
    if (mine.Writer != Ahead->Number) {
        std::unique_ptr<CFormat> format(new CFormat);
        format->Encoder = &Encoder;
        format->Range = Main.Range;
        mine.Format = format.get();
        mine.Writer = Ahead->Number;
        std::lock_guard<std::mutex> hold(Ahead->Lock);
        Ahead->Formats.push_back(std::move(format));
    }
    return *mine.Format;
#else
    return Main;
#endif
}

bool CTimesketchWriter::WriteAhead(const CExportRecord& record, CTextBuffer& out) {
    ThreadFormat().Format(out, record);
    return true;
}

void CTimesketchWriter::TakeHeld(std::unique_ptr<CExportRecord> record) {
    // Between a file's batches: written here, in its place.
    if (Parallel) Parallel->Flush(Sink);
    Main.Format(Sink, *record);
    Sink.Commit();
    Recycle(std::move(record));
}

void CTimesketchWriter::WriteMade(std::string_view bytes, const CMadeRecords&) {
    // After the records that came to Take before these.
    if (Parallel) Parallel->Flush(Sink);
    Sink.Put(bytes);
}

void CTimesketchWriter::End() {
    CTimelineCounts total = Main.Counts;
    auto add = [&](const CFormat& format) {
        if (&format == &Main) return;
        total.ZoneUnknown += format.Counts.ZoneUnknown;
        total.Damaged += format.Counts.Damaged;
        total.RecordsWithoutEvent += format.Counts.RecordsWithoutEvent;
        total.NotATimeWritten = total.NotATimeWritten || format.Counts.NotATimeWritten;
    };
    if (Parallel) {
        Parallel->Flush(Sink);
        Parallel->ForEachFormat(add);
    }
#if BRINDLEWICK_EXPORT_THREADS
    std::lock_guard<std::mutex> hold(Ahead->Lock);
#endif
    for (const auto& format : Ahead->Formats) add(*format);
    total.Report(ReportStream);
}
