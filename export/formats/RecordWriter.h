#pragma once
// A text format: turns record values into bytes on one buffered sink.
#include "export/ExportRecord.h"

class CRecordWriter {
public:
    virtual ~CRecordWriter() = default;
    virtual void Begin() {}
    // A record owns what it holds: a writer may keep it as long as it needs.
    virtual void Write(const CExportRecord& record) = 0;
    // Every record written by the time it returns.
    virtual void End() {}
};
