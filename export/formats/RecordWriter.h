#pragma once
#include <functional>
#include <string>

// The one channel every report of the export takes, whoever makes it: it
// reaches standard error, the --log record and the case file. "what" comes
// without the program's name.
using CReportChannel = std::function<void(const std::string& what)>;
// A text format: turns record values into bytes on one buffered sink.
#include <memory>
#include <string_view>
#include <vector>

#include "export/record/ExportRecord.h"

class CTextBuffer;

// Records written ahead, by state (the values of ERecordState).
struct CMadeRecords {
    uint64_t ByState[4] = {0, 0, 0, 0};
    void Add(ERecordState state) { ++ByState[static_cast<size_t>(state)]; }
    uint64_t Total() const { return ByState[0] + ByState[1] + ByState[2] + ByState[3]; }
};

class CRecordWriter {
public:
    virtual ~CRecordWriter() = default;
    virtual void Begin() {}
    // An index file's records follow; its bytes are valid during this call
    // only (the case file hashes them).
    virtual void FileBegin(const COrigin& /*origin*/, const uint8_t* /*data*/, uint64_t /*length*/) {}
    // A record owns what it holds: a writer may keep it as long as it needs.
    virtual void Write(const CExportRecord& record) = 0;
    // The same, for a record the caller is done with: a writer that keeps
    // records takes it over instead of copying it.
    virtual void Take(std::unique_ptr<CExportRecord> record) {
        Write(*record);
        Recycle(std::move(record));
    }
    // Every record written by the time it returns.
    virtual void End() {}
    // Writing ahead, for a writer whose work with a record depends on the
    // record alone: the exporter fills the records of a batch on a thread of
    // its pool and at once offers each to WriteAhead there, which appends
    // the record's bytes (if any) to out, a buffer of that batch, and says
    // true; or appends nothing and says false for a record that must come
    // to Take, on the exporter's thread, in its place. Several threads may
    // call it at once, each for its own record and buffer. The exporter's
    // thread then hands the batch's bytes on in the records' order to
    // WriteMade, with the states of the records written ahead (counted once,
    // with some call of the batch). WritesAhead says whether to offer any:
    // asked once a file, before its records.
    virtual bool WritesAhead() const { return false; }
    virtual bool WriteAhead(const CExportRecord& /*record*/, CTextBuffer& /*out*/) { return false; }
    virtual void WriteMade(std::string_view /*bytes*/, const CMadeRecords& /*records*/) {}
    // A record of such a batch that WriteAhead left to this thread, in its
    // place among the batch's bytes: as Take, but between calls of
    // WriteMade, so that a writer that gathers what Take gives (to format
    // it on other threads) writes it at once instead.
    virtual void TakeHeld(std::unique_ptr<CExportRecord> record) { Take(std::move(record)); }

    // A record to fill: one written before, its strings' room kept and every
    // field reset to its default but File and Fields, which whoever fills
    // it sets (the record reader sets back every one of Fields); or a new one.
    virtual std::unique_ptr<CExportRecord> NewRecord();
    // The same, its fields not reset yet: whoever fills it calls
    // ResetRecord first, on any thread (the resetting of a record last
    // touched on another processor costs as much as filling it).
    virtual std::unique_ptr<CExportRecord> NewRecordToReset();
    // A record the caller is done with, kept for NewRecord.
    virtual void Recycle(std::unique_ptr<CExportRecord> record);
    // For the end of the program, after End: the records kept for reuse stay
    // where they are until the process exits, which takes their memory back
    // at once; freeing thousands of them one by one, each filled on another
    // thread, took 2 to 3 ms of a 40 ms export.
    void KeepSparesUntilExit();

private:
    std::vector<std::unique_ptr<CExportRecord>> Spares;
};

// A writer in front of another: hands every call on, and every record that
// Pass lets through, so that a subclass changes only what it looks at
// (counting, filtering). Records to fill come from the inner writer, which
// keeps those it is done with.
class CForwardingWriter : public CRecordWriter {
public:
    explicit CForwardingWriter(CRecordWriter& inner) : Inner(inner) {}
    void Begin() override { Inner.Begin(); }
    void FileBegin(const COrigin& origin, const uint8_t* data, uint64_t length) override {
        Inner.FileBegin(origin, data, length);
    }
    void Write(const CExportRecord& record) override {
        if (Pass(record)) Inner.Write(record);
    }
    void Take(std::unique_ptr<CExportRecord> record) override {
        if (Pass(*record))
            Inner.Take(std::move(record));
        else
            Inner.Recycle(std::move(record));
    }
    void TakeHeld(std::unique_ptr<CExportRecord> record) override {
        if (Pass(*record))
            Inner.TakeHeld(std::move(record));
        else
            Inner.Recycle(std::move(record));
    }
    void End() override { Inner.End(); }
    // A writer in front writes ahead only where it says how (its Pass
    // would not be asked): by default it does not.
    bool WritesAhead() const override { return false; }
    std::unique_ptr<CExportRecord> NewRecord() override { return Inner.NewRecord(); }
    std::unique_ptr<CExportRecord> NewRecordToReset() override { return Inner.NewRecordToReset(); }
    void Recycle(std::unique_ptr<CExportRecord> record) override { Inner.Recycle(std::move(record)); }

protected:
    // Sees each record on its way; false holds it back.
    virtual bool Pass(const CExportRecord&) { return true; }

    CRecordWriter& Inner;
};
