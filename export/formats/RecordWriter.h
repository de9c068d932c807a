#pragma once
// A text format: turns record values into bytes on one buffered sink.
#include "export/ExportRecord.h"

class CRecordWriter {
public:
    virtual ~CRecordWriter() = default;
    virtual void Begin() {}
    // An index file's records follow; its bytes are valid until FileDone.
    virtual void FileBegin(const COrigin& /*origin*/, const uint8_t* /*data*/, uint64_t /*length*/) {}
    // A record's texts are views into its file's bytes: a writer may keep
    // them until FileDone, and writes them all by then.
    virtual void Write(const CExportRecord& record) = 0;
    virtual void FileDone() {}
    // The file leaves by a fault: records not written yet are dropped.
    virtual void FileDropped() {}
    virtual void End() {}
};
