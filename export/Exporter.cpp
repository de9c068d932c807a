#include "export/Exporter.h"

#include <algorithm>
#include <functional>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "export/formats/ExportThreads.h"

#include "base/Digits.h"
#include "base/Prefetch.h"
#include "base/TextEscapes.h"
#include "export/formats/JsonText.h"
#include "export/formats/RecordFieldList.h"
#include "export/record/TimeText.h"
#include "index/FileRecords.h"
#include "index/IndexFormat.h"
#include "index/HeaderReader.h"
#include "index/RecordLayout.h"
#include "index/RecordTimes.h"
#include "platform/Console.h"

namespace {

// A local-time offset a daily history record shows (its two times differ by
// it): within 14 hours and a whole number of quarter hours.
bool PlausibleOffset(int64_t ticks) {
    constexpr int64_t QUARTER = 15 * TICKS_PER_MINUTE;
    return ticks >= -14 * 60 * TICKS_PER_MINUTE && ticks <= 14 * 60 * TICKS_PER_MINUTE && ticks % QUARTER == 0;
}

template <class T>
void SetTime(CRecordTime& time, ETimeEncoding encoding, const CField<T>& value) {
    time.Encoding = encoding;
    time.Stored = value.Value;
    time.Present = value.Present;
    time.Damage = value.Damage;
}

// A file-system time (seconds since 1970) as the UTC file time the other times are.
void SetCopyTime(CRecordTime& time, ETimeMeaning meaning, const CLayerTime& value) {
    constexpr int64_t SECONDS_1601_TO_1970 = 11644473600LL;
    time.Meaning = meaning;
    time.Encoding = ETimeEncoding::FileTime;
    time.Zone = EZoneSource::Utc;
    if (!value.Known || value.Seconds < -SECONDS_1601_TO_1970 || value.Seconds > INT64_MAX / 10000000 - SECONDS_1601_TO_1970)
        return;
    time.Stored = static_cast<uint64_t>(value.Seconds + SECONDS_1601_TO_1970) * 10000000 + value.Nanoseconds / 100;
    time.Present = true;
}

// Where a cache record's copy is, from its file's folder of copies.
void LookUpCopy(CExportRecord& record, const CExportFile& facts) {
    CRecordCopy& copy = record.Copy;
    if (!facts.Copies) {
        copy.State = ECopyState::Unknown;
        return;
    }
    const CLayerFile* file = facts.Copies->Find(record.DirectoryName, record.Fields.FileName.Value);
    if (file == nullptr) {
        copy.State = facts.Copies->Whole ? ECopyState::Absent : ECopyState::Unknown;
        return;
    }
    copy.File = file;
    copy.State = file->Deleted ? ECopyState::Deleted : ECopyState::Present;
    auto times = facts.CopyTimes.find(file);
    if (times != facts.CopyTimes.end()) copy.Times = &times->second;
}

// The file-system times of every copy of the folder, once.
void MakeCopyTimes(CExportFile& facts) {
    if (!facts.Copies) return;
    facts.Copies->ForEach([&](const CLayerFile& file) {
        CCopyTimes& times = facts.CopyTimes[&file];
        SetCopyTime(times.Modified, ETimeMeaning::CopyModified, file.Modified);
        SetCopyTime(times.Accessed, ETimeMeaning::CopyAccessed, file.Accessed);
        SetCopyTime(times.Changed, ETimeMeaning::CopyChanged, file.Changed);
        SetCopyTime(times.Created, ETimeMeaning::CopyCreated, file.Created);
    });
}

// The record's times from its fields (SetLayoutTimes); the meaning of the two
// times in each kind of store, and the zone of the second.
void DescribeTimes(CExportRecord& record, const CExportOptions& options) {
    const CRecordValue& fields = record.Fields;
    CRecordTime& primary = record.PrimaryTime;
    CRecordTime& secondary = record.SecondaryTime;
    SetLayoutTimes(record);
    if (fields.Kind == ERecordKind::Leak) return;
    switch (record.Store) {
    case EStoreKind::Cache:
    case EStoreKind::Cookies:
        primary.Meaning = ETimeMeaning::LastAccess;
        secondary.Meaning = ETimeMeaning::LastModified;
        return;
    case EStoreKind::History:
        primary.Meaning = ETimeMeaning::LastVisit;
        secondary.Meaning = ETimeMeaning::LastVisit;
        return;
    case EStoreKind::HistoryDaily:
    case EStoreKind::HistoryWeekly: {
        bool weekly = record.Store == EStoreKind::HistoryWeekly;
        primary.Meaning = weekly ? ETimeMeaning::IndexFileCreation : ETimeMeaning::LastVisit;
        secondary.Meaning = ETimeMeaning::LastVisitLocal;
        secondary.Zone = EZoneSource::Unknown;
        int64_t difference = static_cast<int64_t>(secondary.Stored - primary.Stored);
        if (!weekly && primary.Stored != 0 && secondary.Stored != 0 && PlausibleOffset(difference)) {
            secondary.Zone = EZoneSource::Record;
            secondary.OffsetMinutes = difference / TICKS_PER_MINUTE;
        } else if (options.HasZone) {
            secondary.Zone = EZoneSource::Option;
            secondary.OffsetMinutes = options.ZoneMinutes;
        }
        return;
    }
    default:
        primary.Meaning = ETimeMeaning::PrimaryUnknown;
        secondary.Meaning = ETimeMeaning::SecondaryUnknown;
        return;
    }
}

std::string Hex32(uint32_t value) {
    char text[10];
    return std::string(text, WriteHex32(text, value));
}

// A damaged time's value as the file holds it: all 64 bits of a FILETIME,
// the 32 of a FAT time.
std::string StoredTimeHex(const CRecordTime& time) {
    if (time.Encoding == ETimeEncoding::FatTime) return Hex32(static_cast<uint32_t>(time.Stored));
    char text[18];
    WriteHex32(text, static_cast<uint32_t>(time.Stored >> 32));
    for (int i = 0; i < 8; ++i) text[10 + i] = HEX_DIGITS[(time.Stored >> (28 - 4 * i)) & 0xF];
    return std::string(text, sizeof text);
}

}  // namespace

// ---------------------------------------------------------------------------
// The exporter

CExporter::CExporter(CRecordWriter& writer, const CExportOptions& options, FILE* report)
    : Writer(writer), Options(options), ReportStream(report) {}

void CExporter::Report(const COrigin& origin, const std::string& what) {
    std::string bytes = "brindlewick-export: ";
    const std::string& where = origin.SourcePathText();
    if (!where.empty()) bytes += where + ": ";
    bytes += what;
    std::string line;
    bool escaped = AppendPathText(line, bytes);
    WriteWholeLine(ReportStream, line);
    if (OnReport) OnReport(origin, IsPlainPathText(what) ? what : PathText(what), line);
    if (escaped) NoticeEscapedPath(origin);
}

void CExporter::NoticeEscapedPath(const COrigin& origin) {
    if (PathEscapeSaid) return;
    PathEscapeSaid = true;
    std::string line = "brindlewick-export: a path holds bytes that are not UTF-8: every output writes each of "
                       "them as \\xNN (its value in hex), and a backslash before an x as \\x5c";
    WriteWholeLine(ReportStream, line);
    if (OnReport) OnReport(origin, line.substr(line.find(' ') + 1), line);
}

void CExporter::NoticePathsOf(const COrigin& origin) {
    if (!PathEscapeSaid && (!IsUtf8Text(origin.Path) || !IsUtf8Text(origin.ImagePath))) NoticeEscapedPath(origin);
}

void CExporter::Report(const COrigin& origin, uint64_t offset, const std::string& what) {
    Report(origin, "offset " + std::to_string(offset) + ": " + what);
}

namespace {

// What the exporter knows of one file while it exports its records.
struct CFileContext {
    std::shared_ptr<CExportFile> File;
    CImageView View;
    CIndexHeaderValue Header;
    bool HasHeader = false;
};

// Adds "name: why" to the record's damage, with the value where it helps.
void AddDamage(CExportRecord& record, const char* name, EFieldDamage damage, const std::string& detail = "") {
    if (damage == EFieldDamage::None) return;
    if (!record.Damage.empty()) record.Damage += "; ";
    record.Damage += name;
    record.Damage += ": ";
    record.Damage += FieldDamageText(damage);
    if (!detail.empty()) record.Damage += " (" + detail + ")";
}

// The history data entries the export names, and the rest as text.
void DecodeHistoryData(CExportRecord& record) {
    CHistoryData history = ReadHistoryData(record.Fields.Data.Value);
    for (const CHistoryDataEntry& entry : history.Entries) {
        bool utf8 = true;
        std::string text = HistoryValueText(entry, utf8);
        if (entry.EntryType == HistoryData::ENTRY_PAGE_TITLE && entry.ValueType == HistoryData::VALUE_TEXT16)
            record.PageTitle = std::move(text);
        else if (entry.EntryType == HistoryData::ENTRY_FAVICON_URL && entry.ValueType == HistoryData::VALUE_TEXT8)
            record.FaviconUrl = std::move(text);
        else if (entry.EntryType == HistoryData::ENTRY_FILE_URL && entry.ValueType == HistoryData::VALUE_TEXT16)
            record.FileUrl = std::move(text);
        else {
            if (!record.OtherData.empty()) record.OtherData += "; ";
            static const char hex[] = "0123456789abcdef";
            char head[] = {'0', 'x', hex[entry.EntryType >> 4], hex[entry.EntryType & 0xF], '/',
                           '0', 'x', hex[entry.ValueType >> 4], hex[entry.ValueType & 0xF], ':'};
            record.OtherData.append(head, sizeof head);
            // 8-bit texts of unknown code page are shown as their bytes in hex.
            if (!utf8) {
                CHistoryDataEntry raw = entry;
                raw.ValueType = HistoryData::VALUE_NONE;
                text = HistoryValueText(raw, utf8);
            }
            record.OtherData += text;
        }
    }
    AddDamage(record, "history_data", history.Damage);
}

// Fills a record value from the record at offset; false (reported) when a
// field could not be read at all. With held, the reports are kept there
// ("offset N: what") for the caller to make in the records' order.
bool FillRecord(CExporter& exporter, const CFileContext& file, uint64_t at, const CRecordBounds& bounds,
                uint64_t reportedOffset, CExportRecord& record, std::vector<std::string>* held = nullptr) {
    const CExportFile& facts = *file.File;
    if (record.File != file.File) record.File = file.File;  // a recycled record keeps its last file
    record.Origin = &facts.Origin;
    record.Offset = reportedOffset;
    record.FormatVersion = facts.FormatVersion;
    record.Store = facts.Store;
    record.User = facts.User;
    ReadRecordInto(file.View, at, file.Header.Version, bounds, record.Fields);
    const CRecordValue& fields = record.Fields;

    const std::string& location = fields.Location.Value;
    CLocationInfo info = DescribeLocation(location);
    bool periodic = record.Store == EStoreKind::HistoryDaily || record.Store == EStoreKind::HistoryWeekly;
    if (periodic) record.Period = !facts.Period.IsEmpty() ? facts.Period : info.Period;
    bool splits = periodic || record.Store == EStoreKind::History || record.Store == EStoreKind::Cookies;
    if (splits && info.HasUser) {
        record.HasUrlUser = true;
        record.UrlUserAt = static_cast<size_t>(info.User.data() - location.data());
        record.UrlUserLength = info.User.size();
        record.UrlPartAt = static_cast<size_t>(info.Url.data() - location.data());
    }
    bool whole = true;
    // A field lost whole is reported; one cut short is marked only.
    auto lose = [&](const std::string& what) {
        std::string line = std::string(record.TypeName()) + " record's " + what + "; exported without it";
        if (held != nullptr)
            held->push_back("offset " + std::to_string(reportedOffset) + ": " + line);
        else
            exporter.Report(facts.Origin, reportedOffset, line);
        whole = false;
    };
    if (fields.FixedPartCut) {
        AddDamage(record, "fixed_part", EFieldDamage::OutsideFile);
        lose("fixed part is cut short by the end of the file");
    }
    auto text = [&](const char* name, const CField<std::string>& field) {
        AddDamage(record, name, field.Damage);
        if (!field.Present && (field.Damage == EFieldDamage::OutsideFile || field.Damage == EFieldDamage::OutsideRecord))
            lose(std::string(name) + " " + FieldDamageText(field.Damage));
    };
    text("location", fields.Location);
    text("file_name", fields.FileName);
    if (!record.IsRedirect()) {
        DescribeTimes(record, exporter.GetOptions());
        text("file_extension", fields.Extension);
        text("record_data", fields.Data);
        if (fields.DirectoryIndex.Present) {
            uint32_t held = static_cast<uint32_t>(file.Header.Directories.size());
            uint32_t counted = file.Header.DirectoryCount.Present ? file.Header.DirectoryCount.Value : 0;
            EDirectoryVerdict verdict =
                file.HasHeader ? DirectoryVerdictOf(fields.DirectoryIndex.Value, counted, held) : EDirectoryVerdict::NoDirectory;
            if (verdict == EDirectoryVerdict::Named) {
                record.DirectoryName.assign(file.Header.Directories[fields.DirectoryIndex.Value].Name);
            } else if (verdict != EDirectoryVerdict::NoDirectory) {
                if (!record.Damage.empty()) record.Damage += "; ";
                record.Damage += "directory_index: ";
                record.Damage += DirectoryVerdictText(verdict);
                lose("directory index " + std::to_string(fields.DirectoryIndex.Value) + " " +
                     DirectoryVerdictText(verdict) + ", so its directory name");
            }
        }
        // The value's text is made only for a damaged field.
        auto times = record.Times();
        for (size_t i = 0; i < CExportRecord::LAYOUT_TIMES; ++i)
            if (times[i]->Damage != EFieldDamage::None) AddDamage(record, times[i]->Field, times[i]->Damage, StoredTimeHex(*times[i]));
        if (fields.Kind == ERecordKind::Leak && fields.NextLeakOffset.Damage != EFieldDamage::None)
            AddDamage(record, "next_leak_offset", fields.NextLeakOffset.Damage, Hex32(fields.NextLeakOffset.Value));
        if (fields.Kind == ERecordKind::Url) {
            record.IsDownload = IsDownloadLocation(location);
            bool history = periodic || record.Store == EStoreKind::History || info.Kind == EStoreKind::History ||
                           info.Kind == EStoreKind::HistoryDaily || info.Kind == EStoreKind::HistoryWeekly;
            if (record.IsDownload) {
                record.Download = ReadDownloadRecord(fields.Data.Value);
                SetTime(record.DownloadStart, ETimeEncoding::FileTime, record.Download.StartTime);
                record.DownloadStart.Meaning = ETimeMeaning::DownloadStart;
                AddDamage(record, "download_start", record.Download.StartTime.Damage);
                AddDamage(record, "download_url", record.Download.Url.Damage);
                AddDamage(record, "download_destination", record.Download.Destination.Damage);
            } else if (history && fields.Data.Present) {
                DecodeHistoryData(record);
            } else {
                record.HeadersAreText = record.Store == EStoreKind::Cache || record.Store == EStoreKind::Cookies;
            }
        }
    }
    if (record.Store == EStoreKind::Cache && fields.FileName.Present && !fields.FileName.Value.empty())
        LookUpCopy(record, facts);
    record.Weight = record.TextWeight();
    return whole;
}

// A record found by the walk, the hash tables or the search of free blocks,
// to be read (perhaps on another thread) and then passed to the writer in the file's
// order with its reports.
struct CFound {
    std::unique_ptr<CExportRecord> Record;  // none: a place that holds no record, Reports say so
    uint64_t At = 0;
    CRecordBounds Bounds;
    // What the walk, the hash tables and the bitmap tell of it.
    EFlag HashNamed = EFlag::Unknown, Allocated = EFlag::Unknown;
    uint32_t HashFlags = 0;
    ERecordState State = ERecordState::Live;
    std::vector<std::string> Reports;  // "offset N: what", made when it is passed to the writer
    bool NothingSkipped = true;  // every field of it was read
    std::exception_ptr Fault;  // what reading it threw, thrown again when it is passed to the writer
};

// What the thread that writes a batch ahead could not finish alone: kept
// with its place among the batch's bytes.
struct CAheadHeld {
    size_t Before = 0;  // the batch's bytes before it
    bool HoldsRecord = true;  // false: a place that holds no record, Reports say so
    bool NothingSkipped = true;
    std::vector<std::string> Reports;  // "offset N: what"
    std::unique_ptr<CExportRecord> Record;  // for Take; none when written ahead
    std::exception_ptr Fault;  // what reading it threw
};

// A batch of records found, to be read and written ahead by one thread.
struct CAheadBatch {
    std::vector<CFoundRecord> Found;
    size_t Span = 0;  // the bytes of its records in the file
    // Made by the thread that runs it: Out is one of that thread's buffers
    // (Owner), which stay in its processor's cache from batch to batch.
    std::unique_ptr<CTextBuffer> Out;
    unsigned Owner = 0;
    std::vector<CAheadHeld> Held;
    CMadeRecords Made;
    // Given back by the exporter's thread for the records that go to Take.
    std::vector<std::unique_ptr<CExportRecord>> Spares;
#if BRINDLEWICK_EXPORT_THREADS
    CWorkerPool::CJob Job;
#endif
};

}  // namespace

// The export of one index file, in steps: the header, the hash tables, the
// walk, then every record found, in the order of its offset.
class CExporter::CFileRun {
public:
    CFileRun(CExporter& exporter, const COrigin& origin, const uint8_t* data, uint64_t length,
             std::shared_ptr<CCopyLookup> copies)
        : Exporter(exporter), Origin(origin), Copies(std::move(copies)), Data(data), Length(length),
          View(data, static_cast<uint32_t>(length)) {
        File.View = View;
        // The records of one file in the views of a volume with shadow copies.
        if (!origin.ViewKey.empty()) {
            Views = &exporter.ViewDigests[origin.ViewKey + '\n' + origin.Path];
            for (const COriginStep& step : origin.Steps)
                if (step.Kind == EStepKind::Store) ViewId = step.Id;
        }
    }
#if BRINDLEWICK_EXPORT_THREADS
    // The batches the threads read must not go before they are done with
    // them, also when a fault passes through.
    ~CFileRun() {
        if (Warming) Pool->Wait(WarmJob);
        for (; InFlight > 0; --InFlight, Oldest = (Oldest + 1) % RING) Pool->Wait(Jobs[Oldest]);
        for (; AheadInFlight > 0; --AheadInFlight, AheadOldest = (AheadOldest + 1) % AHEAD_RING)
            Pool->Wait(Ahead[AheadOldest].Job);
    }
#endif

    // False when anything was skipped.
    bool Run() {
        ReadHeader();
        bool ahead = Exporter.Writer.WritesAhead();
        if (ahead) Warm();
        FindRecords(ahead);
        if (ahead) {
            Records->ForEach([this](const CFoundRecord& found) { return AheadAt(found); });
            AheadRest();
            FinishFinding();
        } else {
            Records->ForEach([this](const CFoundRecord& found) { return ExportAt(found); });
            WriteRest();
        }
        return Complete;
    }

private:
    void Report(const std::string& what) { Exporter.Report(Origin, what); }
    void Report(uint64_t offset, const std::string& what) { Exporter.Report(Origin, offset, what); }

    // The file's facts, shared by its records.
    void ReadHeader() {
        File.File = std::make_shared<CExportFile>();
        CExportFile& facts = *File.File;
        facts.Origin = Origin;
        facts.PlainPaths = IsPlainPathText(Origin.Path) && IsPlainPathText(Origin.ImagePath);
        File.Header = ReadIndexHeader(View);
        File.HasHeader = true;
        facts.FormatVersion = File.Header.VersionText.Value;
        Path = DescribePath(facts.Origin.Path);
        facts.User.assign(Path.User);
        facts.Period = Path.Period;
        if (File.Header.TableCut)
            Report("the directory table is cut short: " + std::to_string(File.Header.Directories.size()) + " of " +
                   std::to_string(File.Header.DirectoryCount.Value) + " entries read");
    }

    // The file's records, found by the index's own rules. Outside a store
    // folder, the locations of the records tell the store. Written ahead,
    // in a store folder, they are found a stretch at a time as they are
    // handed on: the threads start on the first while the walk goes on.
    void FindRecords(bool ahead) {
        Records.reset(new CFileRecords(View, File.Header.Version));
        CStoreTally tally;
        Records->OnDamage = [this](uint64_t offset, const std::string& what) { Report(offset, what); };
        if (Path.Kind == EStoreKind::Unknown)
            Records->OnUrlLocation = [&tally](std::string_view location) { tally.Add(DescribeLocation(location).Kind); };
        Finding = ahead && Path.Kind != EStoreKind::Unknown;
        if (Finding)
            Records->FindAsNeeded();
        else if (!Records->Find())
            Complete = false;
        File.File->Store = StoreOfFile(Path, tally);
        // The copies beside a cache store's file: listed once for the file, not per record.
        if (File.File->Store == EStoreKind::Cache && Copies)
        {
            File.File->Copies = Copies->Folder([&](const COrigin& where, const std::string& what) {
                if (Finding)
                    HeldReports.emplace_back(where, what);
                else
                    Exporter.Report(where, what);
                Complete = false;
            });
            MakeCopyTimes(*File.File);
        }
    }

    // The rest of the finding, and its reports and those held after them,
    // before any report of a record: they come as when the file is found
    // whole first.
    void FinishFinding() {
        if (!Finding) return;
        Finding = false;
        if (!Records->FinishFind()) Complete = false;
        for (const auto& [where, what] : HeldReports) Exporter.Report(where, what);
        HeldReports.clear();
    }

    // A large file's pages are touched by the threads, a piece each, while
    // this thread walks its records: the walk asks for the bytes of the
    // records ahead, which the processor fetches only from pages already
    // mapped, and would otherwise take every page fault itself, one after
    // the other, waiting on memory at each.
    void Warm() {
#if BRINDLEWICK_EXPORT_THREADS
        if (Length < WARM_FROM) return;
        ReadersDecided = true;
        ChoosePool();
        if (!Pool) return;
        WarmJob.Run = [this](size_t piece) {
            uint64_t at = piece * WARM_PIECE, end = std::min<uint64_t>(Length, at + WARM_PIECE);
            unsigned char sum = 0;
            for (; at < end; at += WARM_STEP) sum = static_cast<unsigned char>(sum + Data[at]);
            Warmed.fetch_add(sum, std::memory_order_relaxed);
        };
        Pool->Start(WarmJob, static_cast<size_t>((Length + WARM_PIECE - 1) / WARM_PIECE));
        Warming = true;
#endif
    }

    static std::string NoRecordReport(uint64_t offset) {
        return "offset " + std::to_string(offset) + ": a hash-table entry names this offset, which holds no record";
    }

    // Whether a record found is exported: false for one a later view of
    // its volume gave, byte for byte (counted). Held: the bytes it spans.
    bool Admit(const CFoundRecord& at, size_t& held) {
        held = 0;
        if (!at.HoldsRecord) return true;
        uint32_t count = View.ReadU32(at.Offset + RecordHeader::BLOCK_COUNT);
        uint64_t span = static_cast<uint64_t>(count ? count : 1) * BLOCK_SIZE;
        held = static_cast<size_t>(std::min<uint64_t>(span, Length - at.Offset));
        if (Views != nullptr) {
            auto [seen, added] = Views->emplace(Digest(Data + at.Offset, held), ViewId);
            if (!added && seen->second != ViewId) {
                ++Exporter.ViewRepeats;
                return false;
            }
        }
        if (Exporter.KeepDigests) Exporter.Digests.insert(Digest(Data + at.Offset, held));
        return true;
    }

    // Takes a record found for reading (later, perhaps on another thread),
    // in the file's order; false for one left out (a view's repeat).
    bool ExportAt(const CFoundRecord& at) {
        size_t held = 0;
        if (!Admit(at, held)) return false;
        std::vector<CFound>& batch = Batches[Filling];
        // Last written by the thread that read it: ask for it a few records ahead.
        if (Found + AHEAD < batch.size()) PrefetchForWrite(&batch[Found + AHEAD]);
        if (Found == batch.size()) batch.emplace_back();
        CFound& found = batch[Found++];
        found.Reports.clear();
        found.NothingSkipped = true;
        found.Fault = nullptr;
        found.At = at.Offset;
        if (!at.HoldsRecord) {
            found.Reports.push_back(NoRecordReport(at.Offset));
            found.Record.reset();
        } else {
            // Filled in place on the heap: the writer may keep it, and a record is too large to move cheaply.
            found.Record = Exporter.Writer.NewRecordToReset();
            found.HashNamed = at.HashNamed;
            found.HashFlags = at.HashFlags;
            found.Allocated = at.Allocated;
            found.State = at.State;
            found.Bounds = at.Bounds;
        }
        if (Found == BATCH) BatchFound();
        return true;
    }

    // ---- Writing ahead (a writer that says it can): the records of a batch
    // are filled and written by one thread, one record of its own filled
    // again for each, into the batch's own buffer; the exporter's thread
    // only finds them and hands the buffers on in their order. What a
    // thread cannot finish alone (reports, a record for Take, a fault) it
    // holds, with its place among the bytes.

    // Found for a batch to be written ahead; false for one left out.
    bool AheadAt(const CFoundRecord& at) {
        size_t held = 0;
        if (!Admit(at, held)) return false;
        CAheadBatch& batch = Ahead[AheadFilling];
        batch.Found.push_back(at);
        batch.Span += held;
        if (batch.Found.size() == AHEAD_RECORDS || batch.Span >= AheadSpan) AheadFull();
        return true;
    }

    void AheadFull() {
        CAheadBatch& batch = Ahead[AheadFilling];
#if BRINDLEWICK_EXPORT_THREADS
        // Decided at the first full batch: a file of few records is read here.
        if (!ReadersDecided) {
            ReadersDecided = true;
            ChoosePool();
        }
        if (Pool) {
            Pool->Start(batch.Job, 1);
            ++AheadInFlight;
            AheadFilling = (AheadFilling + 1) % AHEAD_RING;
            // Every batch is the threads': the oldest is handed on, and found into again.
            if (AheadInFlight == AHEAD_RING) HandOnOldest();
            return;
        }
#endif
        MakeBatch(batch);
        HandOn(batch);
    }

#if BRINDLEWICK_EXPORT_THREADS
    void HandOnOldest() {
        CAheadBatch& batch = Ahead[AheadOldest];
        // Waiting for it, this thread makes batches nobody took yet.
        Pool->Help(batch.Job);
        AheadOldest = (AheadOldest + 1) % AHEAD_RING;
        --AheadInFlight;
        HandOn(batch);
    }
#endif

    // The batches the threads have, then the one being found.
    void AheadRest() {
        CAheadBatch& batch = Ahead[AheadFilling];
#if BRINDLEWICK_EXPORT_THREADS
        if (Pool) {
            if (!batch.Found.empty()) {
                Pool->Start(batch.Job, 1);
                ++AheadInFlight;
                AheadFilling = (AheadFilling + 1) % AHEAD_RING;
            }
            while (AheadInFlight > 0) HandOnOldest();
            return;
        }
#endif
        if (batch.Found.empty()) return;
        MakeBatch(batch);
        HandOn(batch);
    }

    // On the thread that runs the batch.
    void MakeBatch(CAheadBatch& batch) {
#if BRINDLEWICK_EXPORT_THREADS
        unsigned thread = CWorkerPool::ThisThread();
#else
        unsigned thread = 0;
#endif
        std::unique_ptr<CExportRecord>& mine = Mine[thread];
        batch.Owner = thread;
        batch.Out = TakeBuffer(thread);
        CTextBuffer& out = *batch.Out;
        batch.Held.clear();
        batch.Made = CMadeRecords();
        std::vector<std::string> reports;
        auto hold = [&](size_t before) -> CAheadHeld& {
            batch.Held.emplace_back();
            CAheadHeld& held = batch.Held.back();
            held.Before = before;
            held.Reports = std::move(reports);
            reports.clear();
            return held;
        };
        const size_t count = batch.Found.size();
        for (size_t i = 0; i < count; ++i) {
            // Found on another processor: asked for a few records ahead.
            if (i + AHEAD_FOUND < count) PrefetchForRead(&batch.Found[i + AHEAD_FOUND]);
            const CFoundRecord& at = batch.Found[i];
            size_t before = out.View().size();
            if (!at.HoldsRecord) {
                reports.push_back(NoRecordReport(at.Offset));
                hold(before).HoldsRecord = false;
                continue;
            }
            if (!mine) {
                if (!batch.Spares.empty()) {
                    mine = std::move(batch.Spares.back());
                    batch.Spares.pop_back();
                } else {
                    mine = std::make_unique<CExportRecord>();
                }
            }
            CExportRecord& record = *mine;
            ResetRecord(record);
            record.HashNamed = at.HashNamed;
            record.HashFlags = at.HashFlags;
            record.Allocated = at.Allocated;
            record.State = at.State;
            bool whole = true, ahead = false;
            try {
                whole = FillRecord(Exporter, File, at.Offset, at.Bounds, at.Offset, record, &reports);
                ahead = Exporter.Writer.WriteAhead(record, out);
            } catch (...) {
                // What it throws leaves in the record's place, after the reports made before.
                out.CutTo(before);
                hold(before).Fault = std::current_exception();
                continue;
            }
            if (ahead) batch.Made.Add(record.State);
            if (ahead && whole && reports.empty()) continue;
            CAheadHeld& held = hold(before);
            held.NothingSkipped = whole;
            if (!ahead) held.Record = std::move(mine);
        }
    }

    // On the exporter's thread, in the file's order: the batch's bytes, and
    // what its thread held in their places.
    void HandOn(CAheadBatch& batch) {
        std::string_view out = batch.Out->View();
        size_t written = 0;
        if (!batch.Held.empty()) FinishFinding();
        for (CAheadHeld& held : batch.Held) {
            if (held.Before > written) {
                Exporter.Writer.WriteMade(out.substr(written, held.Before - written), CMadeRecords());
                written = held.Before;
            }
            for (const std::string& what : held.Reports) Exporter.Report(Origin, what);
            if (held.Fault) std::rethrow_exception(held.Fault);
            if (!held.HoldsRecord || !held.NothingSkipped) Complete = false;
            if (!held.Record) continue;
            Exporter.Writer.TakeHeld(std::move(held.Record));
            ++Exporter.RecordCount;
            // For the next record the batch's thread cannot write ahead.
            batch.Spares.push_back(Exporter.Writer.NewRecordToReset());
        }
        if (written < out.size() || batch.Made.Total() != 0) Exporter.Writer.WriteMade(out.substr(written), batch.Made);
        Exporter.RecordCount += batch.Made.Total();
        AheadSpan = SpanMaking(batch.Span, out.size());
        batch.Found.clear();
        batch.Span = 0;
        GiveBack(batch.Owner, std::move(batch.Out));
    }

    // The span of the file whose records make about AHEAD_MADE bytes, given
    // a batch whose span made `made` bytes: in proportion, so that a batch cut
    // short (at the file's end, at AHEAD_RECORDS) keeps the next ones' size.
    static size_t SpanMaking(size_t span, size_t made) {
        if (made == 0) return AHEAD_SPAN;
        uint64_t fitting = static_cast<uint64_t>(span) * AHEAD_MADE / made;
        return static_cast<size_t>(std::max<uint64_t>(AHEAD_SPAN_LEAST, std::min<uint64_t>(fitting, AHEAD_SPAN)));
    }

    // The buffers each thread writes batches into, those not in a batch.
    std::unique_ptr<CTextBuffer> TakeBuffer(unsigned thread) {
        std::unique_ptr<CTextBuffer> buffer;
        {
#if BRINDLEWICK_EXPORT_THREADS
            std::lock_guard<std::mutex> hold(BuffersLock);
#endif
            std::vector<std::unique_ptr<CTextBuffer>>& free = Buffers[thread];
            if (!free.empty()) {
                buffer = std::move(free.back());
                free.pop_back();
            }
        }
        if (!buffer) buffer = std::make_unique<CTextBuffer>();
        buffer->Clear();
        return buffer;
    }
    void GiveBack(unsigned thread, std::unique_ptr<CTextBuffer> buffer) {
#if BRINDLEWICK_EXPORT_THREADS
        std::lock_guard<std::mutex> hold(BuffersLock);
#endif
        Buffers[thread].push_back(std::move(buffer));
    }

    void Read(CFound& found) {
        if (!found.Record) return;
        CExportRecord& record = *found.Record;
        ResetRecord(record);
        record.HashNamed = found.HashNamed;
        record.HashFlags = found.HashFlags;
        record.Allocated = found.Allocated;
        record.State = found.State;
        // What it throws leaves when the record is passed to the writer, after the reports made before.
        try {
            found.NothingSkipped = FillRecord(Exporter, File, found.At, found.Bounds, found.At, record, &found.Reports);
        } catch (...) {
            found.Fault = std::current_exception();
        }
    }

    // A full batch: read by the threads while the next ones are found and
    // the oldest is passed to the writer, or, without threads, read and passed on here.
    void BatchFound() {
#if BRINDLEWICK_EXPORT_THREADS
        // Decided at the first batch: a file of few records is read here.
        if (!ReadersDecided) {
            ReadersDecided = true;
            ChoosePool();
        }
        if (Pool) {
            Counts[Filling] = Found;
            Pool->Start(Jobs[Filling], (Found + CHUNK - 1) / CHUNK);
            ++InFlight;
            Filling = (Filling + 1) % RING;
            Found = 0;
            // Every batch is the threads': the oldest is passed to the writer, and found into again.
            if (InFlight == RING) WriteOldestBatch();
            return;
        }
#endif
        for (size_t i = 0; i < Found; ++i) Read(Batches[Filling][i]);
        WriteBatch(Filling, Found);
        Found = 0;
    }

#if BRINDLEWICK_EXPORT_THREADS
    void WriteOldestBatch() {
        Pool->Wait(Jobs[Oldest]);
        size_t which = Oldest;
        Oldest = (Oldest + 1) % RING;
        --InFlight;
        WriteBatch(which, Counts[which]);
    }
#endif

    // What is left: the batches the threads read, then the one being found.
    void WriteRest() {
#if BRINDLEWICK_EXPORT_THREADS
        while (InFlight > 0) WriteOldestBatch();
#endif
        for (size_t i = 0; i < Found; ++i) Read(Batches[Filling][i]);
        WriteBatch(Filling, Found);
        Found = 0;
    }

    // The batch's reports and records, in the file's order, as if each had
    // been read just then.
    void WriteBatch(size_t which, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            // Filled on other processors: ask for what is looked at a few records ahead.
            if (i + AHEAD < count) {
                const CFound& ahead = Batches[which][i + AHEAD];
                PrefetchForRead(&ahead);
                if (ahead.Record) PrefetchForRead(&ahead.Record->State);
            }
            CFound& found = Batches[which][i];
            for (const std::string& what : found.Reports) Exporter.Report(Origin, what);
            if (found.Fault) std::rethrow_exception(found.Fault);
            if (!found.Record || !found.NothingSkipped) Complete = false;
            if (!found.Record) continue;
            Exporter.Writer.Take(std::move(found.Record));
            ++Exporter.RecordCount;
        }
    }

#if BRINDLEWICK_EXPORT_THREADS
    // The export's pool, a pool of the count the options name, or none.
    void ChoosePool() {
        int wanted = Exporter.Options.ReadingThreads;
        if (wanted < 0) {
            Pool = ExportPool();
        } else if (wanted > 0) {
            OwnPool.reset(new CWorkerPool(static_cast<unsigned>(wanted)));
            Pool = OwnPool.get();
        }
        if (!Pool) return;
        // A piece of the job: a few records of the batch, each read by one thread.
        for (size_t which = 0; which < RING; ++which)
            Jobs[which].Run = [this, which](size_t piece) {
                size_t last = std::min(Counts[which], (piece + 1) * CHUNK);
                for (size_t i = piece * CHUNK; i < last; ++i) Read(Batches[which][i]);
            };
        // A batch written ahead is one piece: one thread reads and writes it whole.
        for (CAheadBatch& batch : Ahead) batch.Job.Run = [this, &batch](size_t) { MakeBatch(batch); };
        Mine.resize(Pool->GetThreadCount() + 1);
        Buffers.resize(Pool->GetThreadCount() + 1);
    }
#endif

    static constexpr size_t BATCH = 128;
    static constexpr size_t AHEAD = 4;          // records
    static constexpr size_t CHUNK = 32;         // records a piece of the reading job

    CExporter& Exporter;
    const COrigin& Origin;
    std::shared_ptr<CCopyLookup> Copies;  // null where the source holds only the index file
    // Which view of its volume each record's bytes came from first (0: the live one).
    std::unordered_map<CDigest, int64_t, CDigestHash>* Views = nullptr;
    int64_t ViewId = 0;
    const uint8_t* Data;
    uint64_t Length;
    CImageView View;
    CFileContext File;
    CPathInfo Path;
    std::unique_ptr<CFileRecords> Records;
    bool Complete = true;
    // Found as they are handed on (FindRecords): the reports held until the finding ends.
    bool Finding = false;
    std::vector<std::pair<COrigin, std::string>> HeldReports;
    // Records found and not passed to the writer yet: one batch being found, and the
    // ones the threads read meanwhile, oldest first from Oldest.
    static constexpr size_t RING = 4;
    std::vector<CFound> Batches[RING];
    size_t Counts[RING] = {};
    size_t Filling = 0;  // the batch being found
    size_t Found = 0;    // records in it so far

    // Writing ahead: a ring of batches, one being found from AheadFilling,
    // those the threads have from AheadOldest on. A batch: a few thousand
    // records, or those of a quarter megabyte of the file (long records make
    // long lines), or fewer where the format makes many bytes of each: its
    // thread wakes once for them, and the few buffers of each thread fit in
    // its processor's cache. A timeline makes some 17 bytes of events for a
    // byte of the file: batches of a quarter megabyte of the file made 4.7 MB
    // each, 38 MB in flight, more than the processors' shared cache, and
    // each write to a pipe read its batch back from memory while the pipe's
    // reader waited (1.23x the time of batches making 256 KiB).
    static constexpr size_t AHEAD_RECORDS = 4096;
    static constexpr size_t AHEAD_SPAN = 256 << 10;
    static constexpr size_t AHEAD_SPAN_LEAST = 4 << 10;
    static constexpr size_t AHEAD_MADE = 256 << 10;  // bytes a batch makes, about
    static constexpr size_t AHEAD_RING = 8;
    CAheadBatch Ahead[AHEAD_RING];
    size_t AheadFilling = 0;
    // The file's bytes a batch takes: from what the last one handed on made of its span.
    size_t AheadSpan = AHEAD_SPAN;
    static constexpr size_t AHEAD_FOUND = 8;  // records
    // The record each thread fills, and its free buffers (by
    // CWorkerPool::ThisThread; 0: the exporter's).
    std::vector<std::unique_ptr<CExportRecord>> Mine = std::vector<std::unique_ptr<CExportRecord>>(1);
    std::vector<std::vector<std::unique_ptr<CTextBuffer>>> Buffers =
        std::vector<std::vector<std::unique_ptr<CTextBuffer>>>(1);
#if BRINDLEWICK_EXPORT_THREADS
    std::mutex BuffersLock;
#endif
#if BRINDLEWICK_EXPORT_THREADS
    size_t AheadInFlight = 0;
    size_t AheadOldest = 0;
    bool ReadersDecided = false;
    static constexpr uint64_t WARM_FROM = 16 << 20;
    static constexpr uint64_t WARM_PIECE = 1 << 20;
    static constexpr uint64_t WARM_STEP = 4096;  // a byte a page
    CWorkerPool::CJob WarmJob;
    bool Warming = false;
    std::atomic<unsigned> Warmed{0};  // what the reads add up to, kept so that they are made
    size_t InFlight = 0;  // batches the threads have, from Oldest on
    size_t Oldest = 0;
    std::unique_ptr<CWorkerPool> OwnPool;
    CWorkerPool* Pool = nullptr;  // none: every record is read here
    CWorkerPool::CJob Jobs[RING];  // the reading of each batch
#endif
};

bool CExporter::ExportIndexFile(const COrigin& origin, const uint8_t* data, uint64_t length) {
    // Given for this file only.
    std::shared_ptr<CCopyLookup> copies = std::move(NextCopies);
    NextCopies.reset();
    if (OnIndexFile) OnIndexFile(origin, data, length);
    if (length > UINT32_MAX) {
        Report(origin, "a file of 4 GiB or more is no index file; skipped");
        return false;
    }
    if (length < IndexHeader::SIGNATURE_TEST_LENGTH || memcmp(data, IndexHeader::SIGNATURE_TEST, IndexHeader::SIGNATURE_TEST_LENGTH) != 0) {
        Report(origin, "not an index file; skipped");
        return false;
    }
    if (!CImageView(data, static_cast<uint32_t>(length)).Contains(0, IndexHeader::DIRECTORIES)) {
        Report(origin, "the header is cut short (" + std::to_string(length) + " bytes); skipped");
        return false;
    }
    NoticePathsOf(origin);
    Writer.FileBegin(origin, data, length);
    return CFileRun(*this, origin, data, length, std::move(copies)).Run();
}

namespace {
uint64_t RotateLeft(uint64_t value, unsigned by) { return (value << by) | (value >> (64 - by)); }
// Spreads every bit of value over all of them, so that the low bits (the
// set's buckets) depend on the whole input.
uint64_t Spread(uint64_t value) {
    value = (value ^ (value >> 33)) * 0xff51afd7ed558ccdULL;
    value = (value ^ (value >> 33)) * 0xc4ceb9fe1a85ec53ULL;
    return value ^ (value >> 33);
}
}  // namespace

CExporter::CDigest CExporter::Digest(const uint8_t* data, size_t length) {
    // Two multiply-rotate hashes of their own constants, eight bytes at a
    // time (two chains the processor runs side by side), seeded with the
    // length, so that the last word's zero padding is no ambiguity.
    uint64_t first = 0xcbf29ce484222325ULL ^ length, second = length * 0x9E3779B97F4A7C15ULL;
    auto take = [&](uint64_t word) {
        first = RotateLeft((first + word) * 0x87c37b91114253d5ULL, 27);
        second = RotateLeft((second ^ word) * 0xff51afd7ed558ccdULL, 31);
    };
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        memcpy(&word, data + i, 8);
        take(word);
    }
    if (i < length) {
        uint64_t word = 0;
        memcpy(&word, data + i, length - i);
        take(word);
    }
    return {Spread(first), Spread(second ^ 0x4cf5ad432745937fULL)};
}

bool CExporter::ExportCarvedRecord(const COrigin& origin, uint64_t absoluteOffset, const uint8_t* data, size_t length) {
    if (KeepDigests && Digests.count(Digest(data, length)) != 0) {
        ++CarvedRepeats;
        return true;
    }
    CFileContext file;
    file.View = CImageView(data, static_cast<uint32_t>(length > UINT32_MAX ? UINT32_MAX : length));
    if (!file.View.Contains(0, RecordHeader::SIZE) || !IsReadableRecord(file.View.ReadU32(0))) {
        Report(origin, absoluteOffset, "no record signature here; skipped");
        return false;
    }
    NoticePathsOf(origin);
    file.File = std::make_shared<CExportFile>();
    CExportFile& facts = *file.File;
    facts.Origin = origin;
    facts.PlainPaths = IsPlainPathText(origin.Path) && IsPlainPathText(origin.ImagePath);
    CPathInfo path = DescribePath(facts.Origin.Path);
    facts.User.assign(path.User);
    facts.Period = path.Period;
    // Without a file around it, the record's own location is all there is to tell the store.
    CStoreTally tally;
    CRecordValue alone = ReadRecord(file.View, 0, EFormatVersion::V52, OwnBlocks(file.View, 0));
    tally.Add(DescribeLocation(alone.Location.Value).Kind);
    facts.Store = StoreOfFile(path, tally);
    std::unique_ptr<CExportRecord> made = Writer.NewRecord();
    made->State = ERecordState::Carved;
    bool whole = FillRecord(*this, file, 0, OwnBlocks(file.View, 0), absoluteOffset, *made);
    Writer.Take(std::move(made));
    ++RecordCount;
    return whole;
}
