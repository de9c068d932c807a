// The SQLite case file through the SQLite library. Every value goes in
// through a bound parameter; the only SQL text made here is built from the
// export's own column names.
#include "export/formats/SqliteWriter.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <vector>

#include "base/TextEscapes.h"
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
    int64_t Parent = 0;  // the layer it lies in; 0 for none
    bool IsLayer = false;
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
    return origin.SourcePathText() + '\n' + origin.ImagePath + '\n' + std::to_string(origin.PartitionOffset) + '\n' +
           origin.Path + '\n' + std::to_string(origin.Inode) + (origin.Carved ? "\nc" : "\nf");
}

// The kinds of the record columns, from a URL record (the one type that has
// every field).
struct CColumnKinds {
    std::vector<EFieldKind> Kinds = std::vector<EFieldKind>(FIELD_COUNT, EFieldKind::Text);
    void Field(size_t index, EFieldKind kind, std::string_view, bool) { Kinds[index] = kind; }
};

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The case file's tables as this program makes them, each a CREATE TABLE
// statement as the library keeps it: a case to append to must hold these,
// to the byte.
struct CCaseTable {
    const char* Name;
    std::string Sql;
};
std::vector<CCaseTable> CaseTables() {
    COrigin origin;
    CExportRecord sample;
    sample.Origin = &origin;
    sample.Fields.Signature = 0x204C5255u;  // "URL "
    CFieldScratch scratch;
    CColumnKinds kinds;
    VisitRecordFields(sample, scratch, kinds);
    std::string records = "CREATE TABLE records (id INTEGER PRIMARY KEY, source_id INTEGER NOT NULL";
    for (size_t i = 0; i < FIELD_COUNT; ++i)
        records += ", " + Quoted(FIELD_NAMES[i]) + (kinds.Kinds[i] == EFieldKind::Number ? " INTEGER" : " TEXT");
    records += ")";
    return {
        {"records", records},
        // A record without a time has one event of description "Not a time",
        // at 0 microseconds, whose column, time and zone are null.
        {"events", "CREATE TABLE events (record_id INTEGER NOT NULL REFERENCES records(id), time_column TEXT, "
                   "utc TEXT, microseconds INTEGER NOT NULL, description TEXT NOT NULL, zone TEXT)"},
        {"sources", "CREATE TABLE sources (id INTEGER PRIMARY KEY, path TEXT NOT NULL, image TEXT, "
                    "partition_offset INTEGER, inode INTEGER, file_deleted TEXT, carved TEXT NOT NULL, size INTEGER, "
                    "md5 TEXT, sha256 TEXT, records_live INTEGER NOT NULL, records_deleted INTEGER NOT NULL, "
                    "records_hash_only INTEGER NOT NULL, records_carved INTEGER NOT NULL, reports TEXT, "
                    "parent_id INTEGER REFERENCES sources(id), layer TEXT NOT NULL, source_path TEXT NOT NULL, "
                    "store_identifier TEXT, store_created TEXT)"},
        {"reports", "CREATE TABLE reports (id INTEGER PRIMARY KEY, source_id INTEGER REFERENCES sources(id), "
                    "report TEXT NOT NULL)"},
    };
}

// Built once the rows are in: faster than keeping them up on the way.
const char CASE_INDEXES[] = "CREATE INDEX events_time ON events (microseconds);"
                            "CREATE INDEX records_url ON records (url);"
                            "CREATE INDEX records_user ON records (user, url_user);";

// The columns of a source after its id, the ids it refers to moved by ?2 as its own is.
const char* const SOURCE_COLUMNS = "path, image, partition_offset, inode, file_deleted, carved, size, md5, sha256, "
                                   "records_live, records_deleted, records_hash_only, records_carved, reports, "
                                   "parent_id + ?2, layer, source_path, store_identifier, store_created";

enum class ECaseVerdict { Empty, Case, Other };

// What the database db's main schema holds: nothing at all (a case to
// begin), this program's case tables, or something else (why says what).
ECaseVerdict CaseVerdict(sqlite3* db, std::string& why) {
    sqlite3_stmt* count = nullptr;
    int64_t objects = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM main.sqlite_master", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
        objects = sqlite3_column_int64(count, 0);
    if (objects < 0) why = sqlite3_errmsg(db);
    sqlite3_finalize(count);
    if (objects < 0) return ECaseVerdict::Other;
    if (objects == 0) return ECaseVerdict::Empty;
    sqlite3_stmt* table = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT sql FROM main.sqlite_master WHERE type = 'table' AND name = ?", -1, &table,
                           nullptr) != SQLITE_OK) {
        why = sqlite3_errmsg(db);
        return ECaseVerdict::Other;
    }
    for (const CCaseTable& wanted : CaseTables()) {
        sqlite3_bind_text(table, 1, wanted.Name, -1, SQLITE_STATIC);
        int status = sqlite3_step(table);
        const unsigned char* sql = status == SQLITE_ROW ? sqlite3_column_text(table, 0) : nullptr;
        if (status != SQLITE_ROW) {
            why = status == SQLITE_DONE ? std::string("it has no table ") + wanted.Name : sqlite3_errmsg(db);
        } else if (sql == nullptr || wanted.Sql != reinterpret_cast<const char*>(sql)) {
            why = std::string("its table ") + wanted.Name + " is not laid out as this version makes it";
        }
        sqlite3_reset(table);
        if (!why.empty()) break;
    }
    sqlite3_finalize(table);
    return why.empty() ? ECaseVerdict::Case : ECaseVerdict::Other;
}

// How long an append waits for another run to finish its own: a run adds
// its rows in one transaction, seconds even for a million records.
constexpr int CASE_LOCK_WAIT_MS = 10 * 60 * 1000;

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
                const CTimeRange& range, const CReportChannel& report, const CCaseAppend& append)
        : Path(path), Target(target), Encoder(encoder), Range(range), ReportStream(report), Append(append) {}
    ~CSqliteFile() override { Release(); }

    bool Open(std::string& error);
    void Write(const CExportRecord& record) override;
    void FileBegin(const COrigin& origin, const uint8_t* data, uint64_t length) override {
        CSourceRow& source = Source(origin);
        source.Size = static_cast<int64_t>(length);
        Hashes.push_back(std::make_unique<CHashJob>(source, data, length));
    }
    void Reported(const COrigin& origin, const std::string& what) override {
        // A report of the run itself (a format's, the program's) has no source row.
        if (origin.SourcePathText().empty()) {
            Reports.emplace_back(0, what);
            return;
        }
        CSourceRow& source = Source(origin);
        std::string& reports = source.Reports;
        if (!reports.empty()) reports += '\n';
        reports += what;
        Reports.emplace_back(source.Id, what);
    }
    void Layer(const COrigin& origin) override { Source(origin).IsLayer = true; }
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
    bool AddToCase(std::string& error);

    std::string Path;    // where the library writes it
    std::string Target;  // the name it is known by, for messages
    CTextEncoder Encoder;
    CTimeRange Range;
    const CReportChannel& ReportStream;
    CCaseAppend Append;
    sqlite3* Db = nullptr;
    std::unique_ptr<CBlockWriter> Blocks;
    std::string Error;  // the first failure; nothing more is written after it
    std::map<std::string, CSourceRow> Sources;
    std::map<std::string, int64_t> LayerIds;  // by source path
    std::vector<std::pair<int64_t, std::string>> Reports;  // every report in order, by source (0: none)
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

// Before the library's first use: one thread uses a database at a time; the
// library's own locks and memory statistics are not needed.
void ConfigureLibrary() {
    static bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

bool CSqliteFile::Open(std::string& error) {
    ConfigureLibrary();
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

    for (const CCaseTable& table : CaseTables()) Exec(table.Sql.c_str());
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
        // The nearest layer of its path that has a row.
        for (size_t steps = origin.Steps.size(); steps-- > 1 && at->second.Parent == 0;) {
            COrigin up;
            for (size_t k = 0; k < steps; ++k) up = up.With(origin.Steps[k]);
            auto parent = LayerIds.find(up.SourcePathText());
            if (parent != LayerIds.end()) at->second.Parent = parent->second;
        }
        if (!origin.Steps.empty()) LayerIds.emplace(origin.SourcePathText(), at->second.Id);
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
        // No column, time or zone: null.
        void NotATime() {
            CRows& events = Block.Events;
            events.Int(0, File.RecordId);
            events.Int(3, 0);
            events.Text(4, NOT_A_TIME);
            events.EndRow();
        }
        uint64_t Placed = 0;
    } bind{*this, block};
    VisitRecordFields(record, Scratch, bind);
    block.Records.EndRow();
    VisitRecordTimes(record, bind);
    if (bind.Placed == 0) {
        ++Counts.RecordsWithoutEvent;
        // A time-less event lies in no range of times.
        if (!Range.IsSet()) {
            Counts.NotATimeWritten = true;
            bind.NotATime();
        }
    }
    if (block.Records.Rows() >= CRowBlock::RECORDS) Blocks->Hand(Error);
}

bool CSqliteFile::WriteSources() {
    sqlite3_stmt* insert = nullptr;
    if (!Prepare("INSERT INTO sources VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", insert))
        return false;
    for (const CSourceRow* source : SourceOrder) {
        const COrigin& origin = source->Origin;
        bool inImage = !origin.ImagePath.empty();
        sqlite3_bind_int64(insert, 1, source->Id);
        // TEXT holds UTF-8 only: a path's other bytes in the escape every format shares.
        BindText(insert, 2, PathText(origin.Path));
        if (inImage) BindText(insert, 3, PathText(origin.ImagePath));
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
        if (source->Parent != 0) sqlite3_bind_int64(insert, 16, source->Parent);
        const COriginStep* step = origin.Steps.empty() ? nullptr : &origin.Steps.back();
        const char* layer = !source->IsLayer ? (origin.Carved ? "carved records" : "index file")
                                             : StepKindName(step != nullptr ? step->Kind : EStepKind::File);
        BindText(insert, 17, layer);
        BindText(insert, 18, PathText(origin.SourcePathText()));
        if (step != nullptr && step->Kind == EStepKind::Store) {
            BindText(insert, 19, step->Identifier);
            if (!step->Created.empty()) BindText(insert, 20, step->Created);
        }
        if (!Step(insert)) break;
    }
    sqlite3_finalize(insert);
    insert = nullptr;
    if (!Prepare("INSERT INTO reports VALUES (?, ?, ?)", insert)) return false;
    for (size_t i = 0; i < Reports.size() && Error.empty(); ++i) {
        sqlite3_bind_int64(insert, 1, static_cast<int64_t>(i + 1));
        if (Reports[i].first != 0) sqlite3_bind_int64(insert, 2, Reports[i].first);
        BindText(insert, 3, Reports[i].second);
        Step(insert);
    }
    sqlite3_finalize(insert);
    return Error.empty();
}

bool CSqliteFile::Close(std::string& error) {
    for (auto& job : Hashes) job->Join();
    // Said before the sources go in, so that the case keeps it too.
    if (Error.empty()) Counts.Report(ReportStream);
    if (Error.empty() && Blocks->Finish(Error)) {
        WriteSources();
        // The rows of an append go into the case, whose indexes take them.
        if (!Append.On) Exec(CASE_INDEXES);
        Exec("COMMIT;");
    }
    Release();
    if (!Error.empty()) {
        error = Target + ": " + Error + "; no database written";
        return false;
    }
    if (Append.On && !AddToCase(error)) return false;
    return true;
}

// The run's rows, gathered in the file at Path, added to the case at
// Target in one transaction; the ids of the run's records and sources move
// past the case's own.
bool CSqliteFile::AddToCase(std::string& error) {
    sqlite3* db = nullptr;
    std::string why;
    auto fail = [&](const std::string& what) {
        error = Target + ": " + what + "; this run's records were not added to the case";
        if (db != nullptr) {
            sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
        return false;
    };
    if (sqlite3_open_v2(Target.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return fail(std::string("cannot be opened (") + (db ? sqlite3_errmsg(db) : "no memory") + ")");
    sqlite3_busy_timeout(db, CASE_LOCK_WAIT_MS);
    auto exec = [&](const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
        why = sqlite3_errmsg(db);
        return false;
    };
    // The statements of the append, each run once or once a source.
    std::vector<sqlite3_stmt*> statements;
    auto prepare = [&](const std::string& sql) -> sqlite3_stmt* {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
            why = sqlite3_errmsg(db);
            return nullptr;
        }
        statements.push_back(statement);
        return statement;
    };
    auto finish = [&] {
        for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
        statements.clear();
    };
    // The page size of a case begun here, as a new one has it (nothing on an existing case).
    if (!exec("PRAGMA page_size = 65536;")) return fail(why);
    sqlite3_stmt* attach = prepare("ATTACH DATABASE ? AS run");
    if (attach == nullptr) return fail(why);
    sqlite3_bind_text(attach, 1, Path.c_str(), -1, SQLITE_TRANSIENT);
    bool attached = sqlite3_step(attach) == SQLITE_DONE;
    if (!attached) why = sqlite3_errmsg(db);
    finish();
    if (!attached) return fail(why);
    // The write lock first, waited for: nothing read before it can go stale.
    if (!exec("BEGIN IMMEDIATE;"))
        return fail(why == "database is locked" ? "the case stayed locked by another run for " +
                                                      std::to_string(CASE_LOCK_WAIT_MS / 60000) + " minutes"
                                                : why);
    ECaseVerdict verdict = CaseVerdict(db, why);
    if (verdict == ECaseVerdict::Other) return fail("not a case file (" + why + ")");
    if (verdict == ECaseVerdict::Empty) {
        for (const CCaseTable& table : CaseTables())
            if (!exec(table.Sql.c_str())) return fail(why);
        if (!exec(CASE_INDEXES)) return fail(why);
    }
    if (!exec("CREATE TEMP TABLE skipped (id INTEGER PRIMARY KEY);")) return fail(why);

    std::string columns;
    for (size_t i = 0; i < FIELD_COUNT; ++i) columns += ", " + Quoted(FIELD_NAMES[i]);
    columns.erase(0, 2);
    // A source repeats one of the case when it lies in the same place (the
    // same path, in the same image and partition, at the same inode) and
    // holds the same: an index file of the same size and digests, or, as
    // carved records hold no file to hash, the same records. A copy of the
    // same bytes elsewhere (another user's, another machine's) is evidence
    // of its own, and goes in.
    const std::string place =
        "c.path = ?1 AND c.image IS ?2 AND c.partition_offset IS ?3 AND c.inode IS ?4 AND c.source_path = ?8";
    sqlite3_stmt* sameFile = prepare("SELECT c.id FROM main.sources c WHERE c.carved = 'no' AND " + place +
                                     " AND c.size = ?5 AND c.sha256 = ?6 AND c.md5 = ?7 ORDER BY c.id LIMIT 1");
    sqlite3_stmt* sameCarve = prepare(
        "SELECT c.id FROM main.sources c WHERE c.carved = 'yes' AND " + place + " AND c.records_carved = ?5 AND "
        "NOT EXISTS (SELECT " + columns + " FROM run.records WHERE source_id = ?6 EXCEPT SELECT " + columns +
        " FROM main.records WHERE source_id = c.id) ORDER BY c.id LIMIT 1");
    sqlite3_stmt* skip = prepare("INSERT INTO temp.skipped VALUES (?)");
    sqlite3_stmt* maxima = prepare("SELECT (SELECT coalesce(max(id), 0) FROM main.records), "
                                   "(SELECT coalesce(max(id), 0) FROM main.sources)");
    sqlite3_stmt* sources = prepare(std::string("INSERT INTO main.sources SELECT id + ?2, ") + SOURCE_COLUMNS +
                                    " FROM run.sources WHERE id NOT IN (SELECT id FROM temp.skipped) ORDER BY id");
    sqlite3_stmt* records = prepare("INSERT INTO main.records SELECT id + ?1, source_id + ?2, " + columns +
                                    " FROM run.records WHERE source_id NOT IN (SELECT id FROM temp.skipped) "
                                    "ORDER BY id");
    sqlite3_stmt* events = prepare(
        "INSERT INTO main.events SELECT e.record_id + ?1, e.time_column, e.utc, e.microseconds, e.description, "
        "e.zone FROM run.events e JOIN run.records r ON r.id = e.record_id "
        "WHERE r.source_id NOT IN (SELECT id FROM temp.skipped) ORDER BY e.rowid");
    // The reports of the skipped sources stay out with them; the run's own go in.
    sqlite3_stmt* reports = prepare(
        "INSERT INTO main.reports (source_id, report) SELECT source_id + ?2, report FROM run.reports "
        "WHERE source_id IS NULL OR source_id NOT IN (SELECT id FROM temp.skipped) ORDER BY id");
    if (!sameFile || !sameCarve || !skip || !maxima || !sources || !records || !events || !reports) {
        finish();
        return fail(why);
    }
    auto run = [&](sqlite3_stmt* statement) {
        int status;
        while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        }
        sqlite3_reset(statement);
        if (status == SQLITE_DONE) return true;
        why = sqlite3_errmsg(db);
        return false;
    };
    // The id of the case's source that a source of this run repeats; 0 for none.
    auto repeated = [&](const CSourceRow& source) -> int64_t {
        const COrigin& origin = source.Origin;
        sqlite3_stmt* find = origin.Carved ? sameCarve : sameFile;
        // As the sources table holds the place (see WriteSources).
        bool inImage = !origin.ImagePath.empty();
        sqlite3_bind_text(find, 1, PathText(origin.Path).c_str(), -1, SQLITE_TRANSIENT);
        if (inImage) sqlite3_bind_text(find, 2, PathText(origin.ImagePath).c_str(), -1, SQLITE_TRANSIENT);
        if (inImage && origin.PartitionOffset >= 0) sqlite3_bind_int64(find, 3, origin.PartitionOffset);
        if (inImage && origin.Inode >= 0) sqlite3_bind_int64(find, 4, origin.Inode);
        // The whole path through the stack: the same file in a shadow copy is another place.
        sqlite3_bind_text(find, 8, PathText(origin.SourcePathText()).c_str(), -1, SQLITE_TRANSIENT);
        if (origin.Carved) {
            sqlite3_bind_int64(find, 5, static_cast<int64_t>(source.Carved));
            sqlite3_bind_int64(find, 6, source.Id);
        } else {
            sqlite3_bind_int64(find, 5, source.Size);
            sqlite3_bind_text(find, 6, source.Sha256.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(find, 7, source.Md5.c_str(), -1, SQLITE_TRANSIENT);
        }
        int64_t id = sqlite3_step(find) == SQLITE_ROW ? sqlite3_column_int64(find, 0) : 0;
        sqlite3_reset(find);
        sqlite3_clear_bindings(find);
        return id;
    };
    std::vector<std::string> notes;
    for (const CSourceRow* source : SourceOrder) {
        if (Append.Force || (source->Sha256.empty() && !source->Origin.Carved)) continue;
        int64_t id = repeated(*source);
        if (id == 0) continue;
        sqlite3_bind_int64(skip, 1, source->Id);
        if (!run(skip)) {
            finish();
            return fail(why);
        }
        const COrigin& origin = source->Origin;
        std::string where = (origin.ImagePath.empty() ? std::string() : origin.ImagePath + ": ") + origin.Path;
        notes.push_back(Target + ": " + where +
                        (origin.Carved ? ": the same records carved from the same place are"
                                       : ": the same file (same place, size, SHA-256 and MD5) is") +
                        " in the case already (source " + std::to_string(id) +
                        "); not added again (--force adds it)");
    }
    int64_t recordBase = 0, sourceBase = 0;
    if (sqlite3_step(maxima) == SQLITE_ROW) {
        recordBase = sqlite3_column_int64(maxima, 0);
        sourceBase = sqlite3_column_int64(maxima, 1);
    }
    sqlite3_reset(maxima);
    bool added = true;
    for (sqlite3_stmt* insert : {sources, records, events, reports}) {
        if (insert != reports) sqlite3_bind_int64(insert, 1, recordBase);
        if (insert != events) sqlite3_bind_int64(insert, 2, sourceBase);
        if (!(added = run(insert))) break;
    }
    finish();
    if (!added || !exec("DROP TABLE temp.skipped;") || !exec("COMMIT;")) return fail(why);
    exec("DETACH DATABASE run;");
    if (sqlite3_close(db) != SQLITE_OK) {
        error = Target + ": " + sqlite3_errmsg(db);
        return false;
    }
    for (const std::string& note : notes) {
        if (OnNote) OnNote(note);
        else ReportStream(note);
    }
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
                                                     const CReportChannel& report, const CCaseAppend& append,
                                                     std::string& error) {
    auto file = std::make_unique<CSqliteFile>(path, target, encoder, range, report, append);
    if (!file->Open(error)) return nullptr;
    return file;
}

bool CSqliteWriter::CheckCase(const std::string& target, std::string& error) {
    ConfigureLibrary();
    sqlite3* db = nullptr;
    // Read only, and not created: the case may not exist yet.
    int opened = sqlite3_open_v2(target.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string why;
    ECaseVerdict verdict = ECaseVerdict::Other;
    if (opened == SQLITE_OK) {
        sqlite3_busy_timeout(db, CASE_LOCK_WAIT_MS);
        verdict = CaseVerdict(db, why);
    } else {
        why = db ? sqlite3_errmsg(db) : "no memory";
    }
    sqlite3_close(db);
    if (verdict != ECaseVerdict::Other) return true;
    error = target + ": not a case file to append to (" + why + ")";
    return false;
}
