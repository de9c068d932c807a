#pragma once
// The SQLite case file: tables records (the CSV's columns, in its order),
// events (one row a time on the timeline) and sources (each index file or
// carved image, with its records by state and its reports), and indexes on
// time, URL and user. Its layout is given in brindlewick-export(1) and kept
// stable. It is written to the output's temporary file, which takes the
// target's name only when the run is complete: a run that fails leaves no
// database behind. Builds without the SQLite library have none.
#include <cstdio>
#include <memory>
#include <string>

#include "export/formats/RecordTimes.h"
#include "export/formats/RecordWriter.h"
#include "export/formats/TextEncoder.h"

class CSqliteWriter : public CRecordWriter {
public:
    // False in a build without the SQLite library.
    static bool Available();
    // A writer of a new database at path (the output's temporary file),
    // known as target in messages; null, with error set, when it cannot be made.
    static std::unique_ptr<CSqliteWriter> Create(const std::string& path, const std::string& target,
                                                 const CTextEncoder& encoder, const CTimeRange& range,
                                                 const CReportChannel& report,
                                                 std::string& error);
    // A report the exporter made on the source (kept in the sources table).
    virtual void Reported(const COrigin& origin, const std::string& what) = 0;
    // A layer of a container (an image, a partition, a shadow copy, a file
    // system, an archive): a row of the sources table, its parent's id beside it.
    virtual void Layer(const COrigin& origin) = 0;
    // Writes what is left and closes the database; false (with error) when
    // anything could not be written: the output is then discarded.
    virtual bool Close(std::string& error) = 0;
};
