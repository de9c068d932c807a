#pragma once
#include <functional>
#include <string>

// The one channel every report of the export takes, whoever makes it: it
// reaches standard error, the --log record and the case file. "what" comes
// without the program's name.
using CReportChannel = std::function<void(const std::string& what)>;
// A text format: turns record values into bytes on one buffered sink.
#include <memory>
#include <vector>

#include "export/formats/ExportRecord.h"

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
    // Makes the bytes the writer will write for the record into its
    // MadeAhead, on the thread that filled it, while the record is still in
    // that processor's cache; several threads may call it at once, each for
    // its own records. A writer whose bytes depend on the record alone does
    // so; the others make nothing and say false.
    virtual bool MakeAhead(CExportRecord& /*record*/) { return false; }

    // A record to fill: one written before, its strings' room kept and every
    // field set back to its default but File and Fields, which whoever fills
    // it sets (the record reader sets back every one of Fields); or a new one.
    virtual std::unique_ptr<CExportRecord> NewRecord();
    // The same, its fields not set back yet: whoever fills it calls
    // SetBackRecord first, on any thread (the setting back of a record last
    // touched on another processor costs as much as filling it).
    virtual std::unique_ptr<CExportRecord> NewRecordToSetBack();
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

// Every field of a record from NewRecordToSetBack back to its default but
// File and Fields.
void SetBackRecord(CExportRecord& record);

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
    void End() override { Inner.End(); }
    bool MakeAhead(CExportRecord& record) override { return Inner.MakeAhead(record); }
    std::unique_ptr<CExportRecord> NewRecord() override { return Inner.NewRecord(); }
    std::unique_ptr<CExportRecord> NewRecordToSetBack() override { return Inner.NewRecordToSetBack(); }
    void Recycle(std::unique_ptr<CExportRecord> record) override { Inner.Recycle(std::move(record)); }

protected:
    // Sees each record on its way; false holds it back.
    virtual bool Pass(const CExportRecord&) { return true; }

    CRecordWriter& Inner;
};
