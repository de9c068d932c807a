#pragma once
// The three text formats.
#include <string>

#include "export/formats/OutputSink.h"
#include "export/formats/RecordFieldList.h"
#include "export/formats/RecordWriter.h"

// RFC 4180: a header row, fields separated by commas, a field quoted (and its
// quotes doubled) when it holds a comma, a quote or a line break, and every
// row ended by CR LF.
class CCsvWriter : public CRecordWriter, private CFieldVisitor {
public:
    CCsvWriter(COutputSink& sink, const CTextEncoder& encoder) : Sink(sink), Encoder(encoder) {}
    void Begin() override;
    void Write(const CExportRecord& record) override;

private:
    void Field(size_t index, EFieldKind kind, std::string_view value, bool present) override;
    COutputSink& Sink;
    CTextEncoder Encoder;
    std::string Scratch;
};

// One JSON object a line, its keys the CSV's column names; an absent value
// is null, numbers are numbers.
class CJsonLinesWriter : public CRecordWriter, private CFieldVisitor {
public:
    CJsonLinesWriter(COutputSink& sink, const CTextEncoder& encoder) : Sink(sink), Encoder(encoder) {}
    void Write(const CExportRecord& record) override;

private:
    void Field(size_t index, EFieldKind kind, std::string_view value, bool present) override;
    COutputSink& Sink;
    CTextEncoder Encoder;
    std::string Scratch;
};

// The Sleuth Kit's body format (version 3):
//   MD5|name|inode|mode_as_string|UID|GID|size|atime|mtime|ctime|crtime
// with whole seconds since 1970 (0 for none). The record times go in as:
//   atime  the last access (cache, cookies) or last visit (history)
//   mtime  the time at 0x08 in UTC: last modified (cache, cookies), last
//          visit (history, daily history); 0 in weekly history
//   ctime  the last check (0x50)
//   crtime the creation of a weekly history entry (its time at 0x10)
// A local time of unknown zone is left out (0), never placed as UTC.
class CBodyfileWriter : public CRecordWriter {
public:
    CBodyfileWriter(COutputSink& sink, const CTextEncoder& encoder) : Sink(sink), Encoder(encoder) {}
    void Write(const CExportRecord& record) override;

private:
    COutputSink& Sink;
    CTextEncoder Encoder;
    std::string Scratch;
};
