#pragma once
// A text format: turns record values into bytes on one buffered sink.
#include "export/ExportRecord.h"

class CRecordWriter {
public:
    virtual ~CRecordWriter() = default;
    virtual void Begin() {}
    virtual void Write(const CExportRecord& record) = 0;
    virtual void End() {}
};
