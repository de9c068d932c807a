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

// A writer in front of another: hands every call on, so that a subclass
// changes only what it overrides (counting, filtering).
class CForwardingWriter : public CRecordWriter {
public:
    explicit CForwardingWriter(CRecordWriter& inner) : Inner(inner) {}
    void Begin() override { Inner.Begin(); }
    void FileBegin(const COrigin& origin, const uint8_t* data, uint64_t length) override {
        Inner.FileBegin(origin, data, length);
    }
    void Write(const CExportRecord& record) override { Inner.Write(record); }
    void FileDone() override { Inner.FileDone(); }
    void FileDropped() override { Inner.FileDropped(); }
    void End() override { Inner.End(); }

protected:
    CRecordWriter& Inner;
};
