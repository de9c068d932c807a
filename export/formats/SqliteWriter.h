#pragma once
// The SQLite case file: tables records (the CSV's columns, in its order),
// events (one row a time on the timeline) and sources (each index file or
// carved image, with its records by state and its reports), and indexes on
// time, URL and user. Its layout is given in brindlewick-export(1) and kept
// stable. The file is written beside its target under a temporary name and
// takes the target's name only when it is complete: a run that fails leaves
// no database behind. Builds without the SQLite library have none.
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
    // A writer of a new database that will be named path; null, with error
    // set, when it cannot be made.
    static std::unique_ptr<CSqliteWriter> Create(const std::string& path, const CTextEncoder& encoder,
                                                 const CTimeRange& range, FILE* report, std::string& error);
    // A report the exporter made on the source (kept in the sources table).
    virtual void Reported(const COrigin& origin, const std::string& what) = 0;
    // Writes what is left and gives the database its name; false (with
    // error) when anything could not be written, and then no database is left.
    virtual bool Close(std::string& error) = 0;
};
