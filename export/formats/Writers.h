#pragma once
// The text formats.
#include <memory>
#include <string>

#include "export/formats/JsonText.h"
#include "export/formats/OutputSink.h"
#include "export/formats/RecordFieldList.h"
#include "export/formats/RecordTimes.h"
#include "export/formats/RecordWriter.h"

// RFC 4180: a header row, fields separated by commas, a field quoted (and its
// quotes doubled) when it holds a comma, a quote or a line break, and every
// row ended by CR LF.
// The records of a file with many are formatted by worker threads, in
// batches, and written in their order.
class CCsvWriter : public CRecordWriter {
public:
    CCsvWriter(COutputSink& sink, const CTextEncoder& encoder);
    ~CCsvWriter() override;
    void Begin() override;
    void Write(const CExportRecord& record) override;
    void Take(std::unique_ptr<CExportRecord> record) override;
    // Writes the batches not written yet.
    void End() override;
    // Every record's bytes depend on it alone: made where it is filled.
    bool WritesAhead() const override { return true; }
    bool WriteAhead(const CExportRecord& record, CTextBuffer& out) override;
    void WriteMade(std::string_view bytes, const CMadeRecords& records) override;
    void TakeHeld(std::unique_ptr<CExportRecord> record) override;

private:
    bool UseWorkers();
    struct CParallel;
    COutputSink& Sink;
    CTextEncoder Encoder;
    CFieldScratch Scratch;
    size_t Written = 0;  // records written before the workers started
    std::unique_ptr<CParallel> Parallel;
};

// One JSON object a line, its keys the CSV's column names; an absent value
// is null, numbers are numbers.
class CJsonLinesWriter : public CRecordWriter {
public:
    CJsonLinesWriter(COutputSink& sink, const CTextEncoder& encoder) : Sink(sink), Encoder(encoder) {}
    void Write(const CExportRecord& record) override;
    // As CSV: every record's bytes depend on it alone.
    bool WritesAhead() const override { return true; }
    bool WriteAhead(const CExportRecord& record, CTextBuffer& out) override;
    void WriteMade(std::string_view bytes, const CMadeRecords& records) override;

private:
    COutputSink& Sink;
    CTextEncoder Encoder;
    CFieldScratch Scratch;
};

// The Sleuth Kit's body format (version 3):
//   MD5|name|inode|mode_as_string|UID|GID|size|atime|mtime|ctime|crtime
// with whole seconds since 1970 (0 for none). The record times go in as:
//   atime  the last access (cache, cookies) or last visit (history)
//   mtime  the time at 0x08 in UTC: last modified (cache, cookies), last
//          visit (history, daily history); 0 in weekly history
//   ctime  the last check (0x50)
//   crtime 0: no record holds its entry's creation (a weekly history
//          file's 0x10 is the index file's own creation)
// A local time of unknown zone, and a damaged time, are left out (0), never
// placed as UTC. A cache record whose copy was found beside its index file
// has a second line, for the copy: its path, inode, size and its file
// system's own four times.
class CBodyfileWriter : public CRecordWriter {
public:
    CBodyfileWriter(COutputSink& sink, const CTextEncoder& encoder) : Sink(sink), Encoder(encoder) {}
    void Write(const CExportRecord& record) override;

private:
    COutputSink& Sink;
    CTextEncoder Encoder;
    std::string Scratch;
    std::string Line;
};

// Timesketch's JSON lines: one event a line for each time a record holds,
// with Timesketch's own fields (message, datetime, timestamp in microseconds
// since 1970, timestamp_desc, data_type), the time's column and zone, and
// every field of the record that has a value, under its export name (a field
// without one is left out, not null). Only times whose UTC
// value is known go on the timeline, and, with a range, only those in it;
// what is left off is counted on the report stream at the end.
class CTimesketchWriter : public CRecordWriter {
public:
    CTimesketchWriter(COutputSink& sink, const CTextEncoder& encoder, const CTimeRange& range,
                      const CReportChannel& report);
    ~CTimesketchWriter() override;
    void Write(const CExportRecord& record) override;
    void Take(std::unique_ptr<CExportRecord> record) override;
    // Writes the batches not written yet, and says what was left off.
    void End() override;
    // A record's events depend on it alone (what is left off is counted
    // apart, on each thread, and added up at the end).
    bool WritesAhead() const override { return true; }
    bool WriteAhead(const CExportRecord& record, CTextBuffer& out) override;
    void WriteMade(std::string_view bytes, const CMadeRecords& records) override;
    void TakeHeld(std::unique_ptr<CExportRecord> record) override;

    // The events of one record, on any output with Append: kept by the
    // writer, and copied for each thread that formats.
    struct CFormat {
        const CTextEncoder* Encoder = nullptr;
        CTimeRange Range;
        CFieldScratch Scratch;
        CTextBuffer Fields;   // the record's fields as JSON, shared by its events
        CTextBuffer Message;  // the record's message as JSON text
        CTimelineCounts Counts;
        template <class Out>
        void Format(Out& out, const CExportRecord& record);
        void operator()(CTextBuffer& out, const CExportRecord& record) { Format(out, record); }
    };

private:
    bool UseWorkers();
    CFormat& ThreadFormat();
    struct CParallel;
    struct CAhead;
    COutputSink& Sink;
    CTextEncoder Encoder;
    const CReportChannel& ReportStream;
    CFormat Main;
    std::unique_ptr<CAhead> Ahead;  // each writing thread's format
    size_t Written = 0;  // records written before the workers started
    std::unique_ptr<CParallel> Parallel;
};
