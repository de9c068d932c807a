#pragma once
// A text format: turns record values into bytes on one buffered sink.
#include <memory>
#include <vector>

#include "export/ExportRecord.h"

class CRecordWriter {
public:
    virtual ~CRecordWriter() = default;
    virtual void Begin() {}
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

    // A record to fill: one written before, its strings' room kept and every
    // field set back to its default, or a new one.
    std::unique_ptr<CExportRecord> NewRecord();

protected:
    // A record this writer is done with, kept for NewRecord.
    void Recycle(std::unique_ptr<CExportRecord> record);

private:
    std::vector<std::unique_ptr<CExportRecord>> Spares;
};
