// The SQLite case file through the SQLite library. Every value goes in
// through a bound parameter; the only SQL text made here is built from the
// export's own column names.
#include "export/formats/SqliteWriter.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/Digest.h"
#include "export/formats/ExportThreads.h"
#include "export/formats/RecordFieldList.h"

#if BRINDLEWICK_EXPORT_THREADS
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace {

// One source a row: an index file (in a disk image or not), or the carved
// records of one scanned image or file.
struct CSourceRow {
    int64_t Id = 0;
    COrigin Origin;
    int64_t Size = -1;
    uint64_t Live = 0, Deleted = 0, HashOnly = 0, Carved = 0;
    std::string Md5, Sha256;  // of the file's bytes, in hex; empty without a hash library
    std::string Reports;
};

// Both digests of a file's bytes, each on a thread of its own, while the
// file's rows go in. The bytes are valid only while the file begins: a file
// of up to COPY_LIMIT bytes is copied and hashed on the way; a larger one is
// hashed in place and waited for (its two digests still side by side).
// Where there are no threads both are made at once.
class CHashJob {
public:
    static constexpr uint64_t COPY_LIMIT = uint64_t(64) << 20;

    CHashJob(CSourceRow& row, const uint8_t* data, uint64_t length) : Row(row) {
#if !BRINDLEWICK_EXPORT_THREADS
        Hash(Md5, data, length, Md5Hex);
        Hash(Sha256, data, length, Sha256Hex);
#else
        if (length <= COPY_LIMIT) {
            Copy.assign(data, data + length);
            data = Copy.data();
        }
        Md5Thread = std::thread([this, data, length] { Hash(Md5, data, length, Md5Hex); });
        Sha256Thread = std::thread([this, data, length] { Hash(Sha256, data, length, Sha256Hex); });
        if (length > COPY_LIMIT) Join();
#endif
    }
    ~CHashJob() { Join(); }
    // Waits for both and puts them in the file's row.
    void Join() {
#if BRINDLEWICK_EXPORT_THREADS
        if (Md5Thread.joinable()) Md5Thread.join();
        if (Sha256Thread.joinable()) Sha256Thread.join();
#endif
        if (Delivered) return;
        Row.Md5 = Md5Hex;
        Row.Sha256 = Sha256Hex;
        Delivered = true;
    }

private:
    template <class Digest>
    static void Hash(Digest& digest, const uint8_t* data, uint64_t length, std::string& hex) {
        // In pieces: a length beyond size_t (a 32-bit build) cannot be handed on whole.
        for (uint64_t done = 0; done < length;) {
            size_t piece = static_cast<size_t>(std::min<uint64_t>(length - done, size_t(1) << 24));
            digest.Update(data + done, piece);
            done += piece;
        }
        hex = digest.FinishHex();
    }
    CSourceRow& Row;
    std::vector<uint8_t> Copy;
    CDigest Md5{EDigest::Md5};
    CDigest Sha256{EDigest::Sha256};
    std::string Md5Hex, Sha256Hex;
#if BRINDLEWICK_EXPORT_THREADS
    std::thread Md5Thread, Sha256Thread;
#endif
    bool Delivered = false;
};

std::string SourceKey(const COrigin& origin) {
    return origin.ImagePath + '\n' + std::to_string(origin.PartitionOffset) + '\n' + origin.Path + '\n' +
           std::to_string(origin.Inode) + (origin.Carved ? "\nc" : "\nf");
}

// The kinds of the record columns, from a URL record (the one type that has
// every field).
struct CColumnKinds {
    std::vector<EFieldKind> Kinds = std::vector<EFieldKind>(FIELD_COUNT, EFieldKind::Text);
    void Field(size_t index, EFieldKind kind, std::string_view, bool) { Kinds[index] = kind; }
};

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The values of many rows of one table, gathered before they go in; the
// room of each value is reused from row to row.
class CRows {
public:
    explicit CRows(size_t columns) : Columns(columns) {}
    // The values of the row being gathered; a column not set is null.
    void Int(size_t column, int64_t value) {
        CValue& at = Value(column);
        at.Type = EType::Int;
        at.Number = value;
    }
    void Text(size_t column, std::string_view value) {
        CValue& at = Value(column);
        at.Type = EType::Text;
        at.Text.assign(value);
    }
    void EndRow() { ++Count; }
    size_t Rows() const { return Count; }
    // Binds rows from first on to statement, every parameter (a null too).
    void Bind(sqlite3_stmt* statement, size_t first, size_t rows) const {
        int at = 1;
        for (size_t i = first * Columns; i < (first + rows) * Columns; ++i, ++at) {
            const CValue& value = Values[i];
            if (value.Type == EType::Int)
                sqlite3_bind_int64(statement, at, value.Number);
            else if (value.Type == EType::Text)
                sqlite3_bind_text(statement, at, value.Text.data(), static_cast<int>(value.Text.size()), SQLITE_STATIC);
            else
                sqlite3_bind_null(statement, at);
        }
    }
    void Clear() {
        for (size_t i = 0; i < Count * Columns; ++i) Values[i].Type = EType::Null;
        Count = 0;
    }

private:
    enum class EType { Null, Int, Text };
    struct CValue {
        EType Type = EType::Null;
        int64_t Number = 0;
        std::string Text;
    };
    CValue& Value(size_t column) {
        if (Values.size() < (Count + 1) * Columns) Values.resize((Count + 1) * Columns);
        return Values[Count * Columns + column];
    }
    size_t Columns;
    size_t Count = 0;
    std::vector<CValue> Values;
};

// Puts rows into one table, PER_STATEMENT rows at a time by one statement: a
// statement's start and end cost about as much as a row. The rows left over
// go in one by one.
class CInsert {
public:
    CInsert(size_t columns, size_t perStatement) : Columns(columns), PerStatement(perStatement) {}
    ~CInsert() { Release(); }
    // False (with the library's reason in error) when the statements cannot be made.
    bool Prepare(sqlite3* db, const char* table, std::string& error) {
        Db = db;
        std::string row = "(?";
        for (size_t i = 1; i < Columns; ++i) row += ", ?";
        row += ")";
        std::string one = std::string("INSERT INTO ") + table + " VALUES " + row;
        std::string many = one;
        for (size_t i = 1; i < PerStatement; ++i) many += ", " + row;
        for (auto [sql, statement] : {std::pair{&one, &One}, std::pair{&many, &Many}}) {
            if (sqlite3_prepare_v2(db, sql->c_str(), static_cast<int>(sql->size()), statement, nullptr) != SQLITE_OK) {
                error = sqlite3_errmsg(db);
                return false;
            }
        }
        return true;
    }
    // False (with error) at the first statement that fails.
    bool Put(const CRows& rows, std::string& error) {
        size_t row = 0;
        for (; row + PerStatement <= rows.Rows(); row += PerStatement)
            if (!Run(Many, rows, row, PerStatement, error)) return false;
        for (; row < rows.Rows(); ++row)
            if (!Run(One, rows, row, 1, error)) return false;
        return true;
    }
    void Release() {
        sqlite3_finalize(One);
        sqlite3_finalize(Many);
        One = Many = nullptr;
    }

private:
    bool Run(sqlite3_stmt* statement, const CRows& rows, size_t first, size_t count, std::string& error) {
        rows.Bind(statement, first, count);
        int status = sqlite3_step(statement);
        sqlite3_reset(statement);
        if (status == SQLITE_DONE) return true;
        error = sqlite3_errmsg(Db);
        return false;
    }
    size_t Columns, PerStatement;
    sqlite3* Db = nullptr;
    sqlite3_stmt* One = nullptr;
    sqlite3_stmt* Many = nullptr;
};

// The rows of a run of records: record rows (the id, the source, then every
// field) and event rows.
struct CRowBlock {
    static constexpr size_t RECORDS = 256;  // records a block
    CRows Records{FIELD_COUNT + 2};
    CRows Events{6};
    void Clear() {
        Records.Clear();
        Events.Clear();
    }
};

// The blocks go into the database on a thread of its own while the
// exporter reads and gathers the next block; only one thread uses the
// database at any time. Where there are no threads a block goes in at once.
class CBlockWriter {
public:
    explicit CBlockWriter(sqlite3* db) : Db(db) {}
    ~CBlockWriter() { Stop(); }
    bool Prepare(std::string& error) {
        return Records.Prepare(Db, "records", error) && Events.Prepare(Db, "events", error);
    }
    // The block to fill.
    CRowBlock& Filling() { return *Blocks[0]; }
    // Hands the block filled over, and takes an empty one to fill; false
    // (with error) when a block before could not be written.
    bool Hand(std::string& error) {
#if BRINDLEWICK_EXPORT_THREADS
        std::unique_lock<std::mutex> hold(Lock);
        Changed.wait(hold, [&] { return !Pending; });
        if (!Failure.empty()) {
            error = Failure;
            return false;
        }
        std::swap(Blocks[0], Blocks[1]);
        Pending = true;
        if (!Thread.joinable()) Thread = std::thread([this] { Run(); });
        hold.unlock();
        Changed.notify_all();
        Filling().Clear();
        return true;
#else
        bool written = Put(Filling(), error);
        Filling().Clear();
        return written;
#endif
    }
    // Every block handed over is written; the database is the caller's again.
    bool Finish(std::string& error) {
        if (Filling().Records.Rows() > 0 && !Hand(error)) return false;
        Stop();
        if (!Failure.empty()) error = Failure;
        return Failure.empty();
    }
    void Release() {
        Stop();
        Records.Release();
        Events.Release();
    }

private:
    bool Put(const CRowBlock& block, std::string& error) {
        return Records.Put(block.Records, error) && Events.Put(block.Events, error);
    }
#if BRINDLEWICK_EXPORT_THREADS
    void Run() {
        std::unique_lock<std::mutex> hold(Lock);
        for (;;) {
            Changed.wait(hold, [&] { return Pending || Stopping; });
            if (!Pending) return;
            hold.unlock();
            std::string error;
            // After a failure nothing more is written.
            bool written = Failure.empty() && Put(*Blocks[1], error);
            hold.lock();
            if (!written && Failure.empty()) Failure = error.empty() ? "not written" : error;
            Pending = false;
            Changed.notify_all();
        }
    }
#endif
    void Stop() {
#if BRINDLEWICK_EXPORT_THREADS
        {
            std::lock_guard<std::mutex> hold(Lock);
            Stopping = true;
        }
        Changed.notify_all();
        if (Thread.joinable()) Thread.join();
        Stopping = false;
#endif
    }

    sqlite3* Db;
    CInsert Records{FIELD_COUNT + 2, 8};
    CInsert Events{6, 32};
    std::unique_ptr<CRowBlock> Blocks[2] = {std::make_unique<CRowBlock>(), std::make_unique<CRowBlock>()};
    std::string Failure;  // the first block that could not be written
#if BRINDLEWICK_EXPORT_THREADS
    std::mutex Lock;
    std::condition_variable Changed;
    bool Pending = false;  // Blocks[1] waits to be written
    bool Stopping = false;
    std::thread Thread;
#endif
};

class CSqliteFile : public CSqliteWriter {
public:
    CSqliteFile(const std::string& path, const std::string& target, const CTextEncoder& encoder,
                const CTimeRange& range, FILE* report)
        : Path(path), Target(target), Encoder(encoder), Range(range), ReportStream(report) {}
    ~CSqliteFile() override { Release(); }

    bool Open(std::string& error);
    void Write(const CExportRecord& record) override;
    void FileBegin(const COrigin& origin, const uint8_t* data, uint64_t length) override {
        CSourceRow& source = Source(origin);
        source.Size = static_cast<int64_t>(length);
        Hashes.push_back(std::make_unique<CHashJob>(source, data, length));
    }
    void Reported(const COrigin& origin, const std::string& what) override {
        std::string& reports = Source(origin).Reports;
        if (!reports.empty()) reports += '\n';
        reports += what;
    }
    bool Close(std::string& error) override;

private:
    bool Exec(const char* sql);
    bool Prepare(const std::string& sql, sqlite3_stmt*& statement);
    bool Step(sqlite3_stmt* statement);
    void BindText(sqlite3_stmt* statement, int at, std::string_view text) {
        sqlite3_bind_text(statement, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    CSourceRow& Source(const COrigin& origin);
    bool WriteSources();
    void Release();

    std::string Path;    // where the library writes it
    std::string Target;  // the name it is known by, for messages
    CTextEncoder Encoder;
    CTimeRange Range;
    FILE* ReportStream;
    sqlite3* Db = nullptr;
    std::unique_ptr<CBlockWriter> Blocks;
    std::string Error;  // the first failure; nothing more is written after it
    std::map<std::string, CSourceRow> Sources;
    std::vector<const CSourceRow*> SourceOrder;
    int64_t RecordId = 0;
    CFieldScratch Scratch;
    CTimelineCounts Counts;
    std::vector<std::unique_ptr<CHashJob>> Hashes;  // in the order the files began
};

bool CSqliteFile::Exec(const char* sql) {
    if (!Error.empty()) return false;
    char* message = nullptr;
    if (sqlite3_exec(Db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    Error = message ? message : sqlite3_errmsg(Db);
    sqlite3_free(message);
    return false;
}

bool CSqliteFile::Prepare(const std::string& sql, sqlite3_stmt*& statement) {
    if (!Error.empty()) return false;
    if (sqlite3_prepare_v2(Db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) == SQLITE_OK)
        return true;
    Error = sqlite3_errmsg(Db);
    return false;
}

bool CSqliteFile::Step(sqlite3_stmt* statement) {
    int status = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (status == SQLITE_DONE) return true;
    if (Error.empty()) Error = sqlite3_errmsg(Db);
    return false;
}

bool CSqliteFile::Open(std::string& error) {
    // One thread uses the database; the library's own locks and memory
    // statistics are not needed.
    static bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
    if (sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        error = Target + ": cannot be written (" + (Db ? sqlite3_errmsg(Db) : "no memory") + ")";
        return false;
    }
    // The file becomes the database only once it is whole, so it needs no
    // journal: a failed run removes it. A page cache of 16 MiB, whose pages
    // are written out and reused, was faster than one that holds the whole
    // database (fresh memory costs more than the writes), and smaller.
    Exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA page_size = 65536; "
         "PRAGMA cache_size = -16384; PRAGMA temp_store = MEMORY;");

    COrigin origin;
    CExportRecord sample;
    sample.Origin = &origin;
    sample.Fields.Signature = 0x204C5255u;  // "URL "
    CColumnKinds kinds;
    VisitRecordFields(sample, Scratch, kinds);
    std::string create = "CREATE TABLE records (id INTEGER PRIMARY KEY, source_id INTEGER NOT NULL";
    for (size_t i = 0; i < FIELD_COUNT; ++i)
        create += ", " + Quoted(FIELD_NAMES[i]) + (kinds.Kinds[i] == EFieldKind::Number ? " INTEGER" : " TEXT");
    create += ");";
    Exec(create.c_str());
    Exec("CREATE TABLE events (record_id INTEGER NOT NULL REFERENCES records(id), time_column TEXT NOT NULL, "
         "utc TEXT NOT NULL, microseconds INTEGER NOT NULL, description TEXT NOT NULL, zone TEXT NOT NULL);");
    Exec("CREATE TABLE sources (id INTEGER PRIMARY KEY, path TEXT NOT NULL, image TEXT, partition_offset INTEGER, "
         "inode INTEGER, file_deleted TEXT, carved TEXT NOT NULL, size INTEGER, md5 TEXT, sha256 TEXT, "
         "records_live INTEGER NOT NULL, records_deleted INTEGER NOT NULL, records_hash_only INTEGER NOT NULL, "
         "records_carved INTEGER NOT NULL, reports TEXT);");
    Exec("BEGIN;");
    Blocks = std::make_unique<CBlockWriter>(Db);
    if (Error.empty()) Blocks->Prepare(Error);
    if (!Error.empty()) {
        error = Target + ": " + Error;
        return false;
    }
    return true;
}

CSourceRow& CSqliteFile::Source(const COrigin& origin) {
    auto [at, added] = Sources.try_emplace(SourceKey(origin));
    if (added) {
        at->second.Id = static_cast<int64_t>(Sources.size());
        at->second.Origin = origin;
        SourceOrder.push_back(&at->second);
    }
    return at->second;
}

void CSqliteFile::Write(const CExportRecord& record) {
    if (!Error.empty()) return;
    CSourceRow& source = Source(*record.Origin);
    switch (record.State) {
    case ERecordState::Live: ++source.Live; break;
    case ERecordState::Deleted: ++source.Deleted; break;
    case ERecordState::HashOnly: ++source.HashOnly; break;
    default: ++source.Carved; break;
    }
    ++RecordId;
    CRowBlock& block = Blocks->Filling();
    block.Records.Int(0, RecordId);
    block.Records.Int(1, source.Id);
    struct CBind {
        CSqliteFile& File;
        CRowBlock& Block;
        void Field(size_t index, EFieldKind kind, std::string_view value, bool present) {
            size_t column = index + 2;
            if (!present) return;  // null
            if (kind == EFieldKind::FileText) value = File.Encoder.Encode(value, File.Scratch.Text);
            uint64_t number = 0;
            if (kind == EFieldKind::Number && value.size() <= 18) {
                for (char c : value) number = number * 10 + static_cast<uint64_t>(c - '0');
                Block.Records.Int(column, static_cast<int64_t>(number));
            } else {
                // Texts, and numbers beyond 18 digits (a 64-bit size past
                // SQLite's integers), which stay their digits.
                Block.Records.Text(column, value);
            }
        }
        void Time(const CEventTime& event) {
            File.Counts.Count(event);
            if (event.Status != ETimeStatus::Placed) return;
            ++Placed;
            if (!File.Range.Contains(event.Utc)) return;
            char text[FORMATTED_TIME_SIZE > FORMATTED_ZONE_SIZE ? FORMATTED_TIME_SIZE : FORMATTED_ZONE_SIZE];
            CRows& events = Block.Events;
            events.Int(0, File.RecordId);
            events.Text(1, event.Column);
            events.Text(2, std::string_view(text, event.FormatUtc(text)));
            events.Int(3, event.UnixMicroseconds());
            events.Text(4, event.Description);
            events.Text(5, std::string_view(text, event.FormatZone(text)));
            events.EndRow();
        }
        uint64_t Placed = 0;
    } bind{*this, block};
    VisitRecordFields(record, Scratch, bind);
    block.Records.EndRow();
    VisitRecordTimes(record, bind);
    if (bind.Placed == 0) ++Counts.RecordsWithoutEvent;
    if (block.Records.Rows() >= CRowBlock::RECORDS) Blocks->Hand(Error);
}

bool CSqliteFile::WriteSources() {
    sqlite3_stmt* insert = nullptr;
    if (!Prepare("INSERT INTO sources VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", insert)) return false;
    for (const CSourceRow* source : SourceOrder) {
        const COrigin& origin = source->Origin;
        bool inImage = !origin.ImagePath.empty();
        sqlite3_bind_int64(insert, 1, source->Id);
        BindText(insert, 2, origin.Path);
        if (inImage) BindText(insert, 3, origin.ImagePath);
        if (inImage && origin.PartitionOffset >= 0) sqlite3_bind_int64(insert, 4, origin.PartitionOffset);
        if (inImage && origin.Inode >= 0) sqlite3_bind_int64(insert, 5, origin.Inode);
        if (inImage) BindText(insert, 6, origin.Deleted ? "yes" : "no");
        BindText(insert, 7, origin.Carved ? "yes" : "no");
        if (source->Size >= 0) sqlite3_bind_int64(insert, 8, source->Size);
        if (!source->Md5.empty()) BindText(insert, 9, source->Md5);
        if (!source->Sha256.empty()) BindText(insert, 10, source->Sha256);
        sqlite3_bind_int64(insert, 11, static_cast<int64_t>(source->Live));
        sqlite3_bind_int64(insert, 12, static_cast<int64_t>(source->Deleted));
        sqlite3_bind_int64(insert, 13, static_cast<int64_t>(source->HashOnly));
        sqlite3_bind_int64(insert, 14, static_cast<int64_t>(source->Carved));
        if (!source->Reports.empty()) BindText(insert, 15, source->Reports);
        if (!Step(insert)) break;
    }
    sqlite3_finalize(insert);
    return Error.empty();
}

bool CSqliteFile::Close(std::string& error) {
    for (auto& job : Hashes) job->Join();
    if (Error.empty() && Blocks->Finish(Error)) {
        WriteSources();
        // Built once the rows are in: faster than keeping them up on the way.
        Exec("CREATE INDEX events_time ON events (microseconds);"
             "CREATE INDEX records_url ON records (url);"
             "CREATE INDEX records_user ON records (user, url_user);"
             "COMMIT;");
    }
    Release();
    if (!Error.empty()) {
        error = Target + ": " + Error + "; no database written";
        return false;
    }
    Counts.Report(ReportStream);
    return true;
}

void CSqliteFile::Release() {
    if (Blocks) Blocks->Release();
    if (Db != nullptr && sqlite3_close(Db) != SQLITE_OK && Error.empty()) Error = sqlite3_errmsg(Db);
    Db = nullptr;
}

}  // namespace

bool CSqliteWriter::Available() { return true; }

std::unique_ptr<CSqliteWriter> CSqliteWriter::Create(const std::string& path, const std::string& target,
                                                     const CTextEncoder& encoder, const CTimeRange& range,
                                                     FILE* report, std::string& error) {
    auto file = std::make_unique<CSqliteFile>(path, target, encoder, range, report);
    if (!file->Open(error)) return nullptr;
    return file;
}
