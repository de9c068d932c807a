#pragma once
// The SQLite case file: tables records (the CSV's columns, in its order),
// events (one row a time on the timeline) and sources (each index file or
// carved image, with its records by state and its reports), and indexes on
// time, URL and user. Its layout is given in brindlewick-export(1) and kept
// stable. It is written to the output's temporary file, which takes the
// target's name only when the run is complete: a run that fails leaves no
// database behind. Builds without the SQLite library have none.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "export/formats/RecordTimes.h"
#include "export/formats/RecordWriter.h"
#include "export/formats/TextEncoder.h"

// With --append, the run's rows are gathered in the temporary file as for
// a new case, then added to the case file at the target in one transaction
// of the library's (its rollback journal keeps the case whole if the run
// stops part-way). The transaction takes the case's write lock first and
// waits for it, so that runs side by side append one after another; an
// index file already in the case (the same place, size, SHA-256 and MD5),
// and carved records already there from the same place, are reported and
// not added again unless forced.
struct CCaseAppend {
    bool On = false;
    bool Force = false;  // add what the case holds already
};

class CSqliteWriter : public CRecordWriter {
public:
    // False in a build without the SQLite library.
    static bool Available();
    // A writer of a new database at path (the output's temporary file),
    // known as target in messages; null, with error set, when it cannot be made.
    static std::unique_ptr<CSqliteWriter> Create(const std::string& path, const std::string& target,
                                                 const CTextEncoder& encoder, const CTimeRange& range,
                                                 const CReportChannel& report,
                                                 const CCaseAppend& append, std::string& error);
    // Whether target may be appended to: absent or empty (a case to begin),
    // or a case file of this program's layout. False with the reason.
    static bool CheckCase(const std::string& target, std::string& error);
    // Hears what an append leaves out (a source already in the case).
    std::function<void(const std::string& what)> OnNote;
    // A report the exporter made on the source (kept in the sources table).
    virtual void Reported(const COrigin& origin, const std::string& what) = 0;
    // A layer of a container (an image, a partition, a shadow copy, a file
    // system, an archive): a row of the sources table, its parent's id beside it.
    virtual void Layer(const COrigin& origin) = 0;
    // Writes what is left and closes the database; false (with error) when
    // anything could not be written: the output is then discarded.
    virtual bool Close(std::string& error) = 0;
};
