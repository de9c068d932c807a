#include "export/Exporter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Common/Src/SeException.h"
#include "export/TimeText.h"
#include "index/AllocationBitmap.h"
#include "index/HashTable.h"
#include "index/IndexFormat.h"
#include "index/RecordLayout.h"

// ---------------------------------------------------------------------------
// Record values

uint64_t CRecordTime::Utc() const {
    if (Stored == 0 || Stored == UINT64_MAX) return 0;
    if (Zone != EZoneSource::Record && Zone != EZoneSource::Option) return Stored;
    int64_t shift = OffsetMinutes * TICKS_PER_MINUTE;
    // A shift that would leave the range of file times leaves the time unknown.
    if (shift > 0 && Stored < static_cast<uint64_t>(shift)) return 0;
    if (shift < 0 && UINT64_MAX - Stored < static_cast<uint64_t>(-shift)) return 0;
    return Stored - static_cast<uint64_t>(shift);
}

bool CExportRecord::IsRedirect() const { return Fields.Signature == RECORD_REDR; }

const char* CExportRecord::TypeName() const {
    switch (Fields.Signature) {
    case RECORD_URL: return "URL";
    case RECORD_LEAK: return "LEAK";
    case RECORD_REDR: return "REDR";
    default: return "";
    }
}

const char* CExportRecord::StateName() const {
    switch (State) {
    case ERecordState::Live: return "live";
    case ERecordState::Deleted: return "deleted";
    case ERecordState::HashOnly: return "hash-only";
    default: return "carved";
    }
}

const char* FlagName(EFlag flag) { return flag == EFlag::Yes ? "yes" : flag == EFlag::No ? "no" : ""; }

namespace {

// A local-time offset a daily history record shows (its two times differ by
// it): within 14 hours and a whole number of quarter hours.
bool PlausibleOffset(int64_t ticks) {
    constexpr int64_t QUARTER = 15 * TICKS_PER_MINUTE;
    return ticks >= -14 * 60 * TICKS_PER_MINUTE && ticks <= 14 * 60 * TICKS_PER_MINUTE && ticks % QUARTER == 0;
}

// The meaning of the two times in each kind of store, and the zone of the second.
void DescribeTimes(CExportRecord& record, const CExportOptions& options) {
    CRecordTime& primary = record.Primary;
    CRecordTime& secondary = record.Secondary;
    primary.Stored = record.Fields.PrimaryTime;
    secondary.Stored = record.Fields.SecondaryTime;
    switch (record.Store) {
    case EStoreKind::Cache:
    case EStoreKind::Cookies:
        primary.Meaning = "last access";
        secondary.Meaning = "last modified";
        return;
    case EStoreKind::History:
        primary.Meaning = "last visit";
        secondary.Meaning = "last visit";
        return;
    case EStoreKind::HistoryDaily:
    case EStoreKind::HistoryWeekly: {
        bool weekly = record.Store == EStoreKind::HistoryWeekly;
        primary.Meaning = weekly ? "created" : "last visit";
        secondary.Meaning = "last visit (local time)";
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
        primary.Meaning = "primary (meaning unknown)";
        secondary.Meaning = "secondary (meaning unknown)";
        return;
    }
}

// What the exporter knows of one file while it exports its records.
struct CFileContext {
    const COrigin* Origin = nullptr;
    CImageView View;
    CPathInfo Path;
    std::string_view FormatVersion;
    std::vector<std::string_view> DirectoryNames;
};

// The header's "... Ver X.Y" text: the version after "Ver ".
std::string_view ReadFormatVersion(const CImageView& view) {
    size_t span = view.GetLength() < HEADER_SIGNATURE_LENGTH ? view.GetLength() : HEADER_SIGNATURE_LENGTH;
    std::string_view text(reinterpret_cast<const char*>(view.GetData()), span);
    text = text.substr(0, text.find('\0'));
    size_t at = text.rfind("Ver ");
    return at == std::string_view::npos ? std::string_view() : text.substr(at + 4);
}

std::vector<std::string_view> ReadDirectoryNames(const CImageView& view) {
    std::vector<std::string_view> names;
    uint32_t count = view.ReadU32(IndexHeader::DIRECTORY_COUNT);
    for (uint32_t index = 0; index < count; ++index) {
        uint64_t entry = IndexHeader::DIRECTORIES + static_cast<uint64_t>(DirectoryEntry::SIZE) * index;
        if (!view.Contains(entry, DirectoryEntry::SIZE)) break;
        const char* name = reinterpret_cast<const char*>(view.GetData()) + entry + DirectoryEntry::NAME;
        names.emplace_back(name, strnlen(name, DirectoryEntry::NAME_LENGTH));
    }
    return names;
}

const char* RecordTypeText(uint32_t signature) {
    return signature == RECORD_URL ? "URL record" : signature == RECORD_LEAK ? "LEAK record" : "REDR record";
}

std::string FaultText(CStdSeException* fault) {
    std::string text = fault->GetSeCode() == SE_ACCESS_VIOLATION
                           ? "reads outside the file (at offset " + std::to_string(fault->GetFaultAddress()) + ")"
                           : "fault " + fault->GetDescription();
    delete fault;
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// The exporter

CExporter::CExporter(CRecordWriter& writer, const CExportOptions& options, FILE* report)
    : Writer(writer), Options(options), ReportStream(report) {}

void CExporter::Report(const COrigin& origin, const std::string& what) {
    std::string line = "brindlewick-export: ";
    if (!origin.ImagePath.empty()) line += origin.ImagePath + ": ";
    if (!origin.Path.empty()) line += origin.Path + ": ";
    line += what;
    line += "\n";
    fwrite(line.data(), 1, line.size(), ReportStream);
    fflush(ReportStream);
    line.pop_back();
    if (OnReport) OnReport(origin, what, line);
}

void CExporter::Report(const COrigin& origin, uint64_t offset, const std::string& what) {
    Report(origin, "offset " + std::to_string(offset) + ": " + what);
}

namespace {

// Fills a record value from the record at position; false (reported) when a
// text of it could not be read, which leaves that text empty.
bool FillRecord(CExporter& exporter, const CFileContext& file, const CImagePtr& position, uint64_t reportedOffset,
                CExportRecord& record) {
    record.Origin = file.Origin;
    record.Offset = reportedOffset;
    record.FormatVersion = file.FormatVersion;
    record.Fields = ReadRecordFields(position);
    const CRecordFields& fields = record.Fields;

    CLocationInfo location = DescribeLocation(fields.Url);
    record.Store = StoreKindOf(file.Path, location);
    record.User = file.Path.User;
    record.Period = !file.Path.Period.IsEmpty() ? file.Path.Period : location.Period;
    if (record.Store != EStoreKind::HistoryDaily && record.Store != EStoreKind::HistoryWeekly) record.Period = CPeriod();
    bool splits = record.Store == EStoreKind::History || record.Store == EStoreKind::HistoryDaily ||
                  record.Store == EStoreKind::HistoryWeekly || record.Store == EStoreKind::Cookies;
    if (splits && location.HasUser) {
        record.HasUrlUser = true;
        record.UrlUser = location.User;
        record.UrlPart = location.Url;
    }
    if (!record.IsRedirect()) {
        DescribeTimes(record, exporter.GetOptions());
        if (fields.DirectoryIndex != DIRECTORY_NONE && fields.DirectoryIndex < file.DirectoryNames.size())
            record.DirectoryName = file.DirectoryNames[fields.DirectoryIndex];
        record.HeadersAreText = record.Store == EStoreKind::Cache;
    }

    if (fields.TextFaults == 0) return true;
    static const struct {
        uint32_t Bit;
        const char* Name;
    } texts[] = {{TEXT_FAULT_URL, "URL"}, {TEXT_FAULT_FILE_NAME, "file name"}, {TEXT_FAULT_HEADERS, "header data"}};
    for (const auto& text : texts)
        if (fields.TextFaults & text.Bit)
            exporter.Report(*file.Origin, reportedOffset,
                            std::string(record.TypeName()) + " record's " + text.Name +
                                " lies outside the file; exported without it");
    return false;
}

// The writer's hold on a file's records: written when the file is done, or
// dropped when a fault leaves the file.
class CFileRecords {
public:
    explicit CFileRecords(CRecordWriter& writer) : Writer(writer) {}
    ~CFileRecords() {
        if (!Done) Writer.FileDropped();
    }
    void Finish() {
        Done = true;
        Writer.FileDone();
    }

private:
    CRecordWriter& Writer;
    bool Done = false;
};

// One bit a block of the file.
class CBlockSet {
public:
    explicit CBlockSet(uint64_t blocks) : Words((blocks + 63) / 64, 0) {}
    void Set(uint64_t block) { Words[block / 64] |= uint64_t(1) << (block % 64); }
    bool Test(uint64_t block) const { return (Words[block / 64] >> (block % 64)) & 1; }
    uint64_t Word(uint64_t index) const { return Words[index]; }
    size_t WordCount() const { return Words.size(); }

private:
    std::vector<uint64_t> Words;
};

}  // namespace

bool CExporter::ExportIndexFile(const COrigin& origin, const uint8_t* data, uint64_t length) {
    if (OnIndexFile) OnIndexFile(origin, data, length);
    if (length > UINT32_MAX) {
        Report(origin, "a file of 4 GiB or more is no index file; skipped");
        return false;
    }
    CFileContext file;
    file.Origin = &origin;
    file.View = CImageView(data, static_cast<uint32_t>(length));
    const CImageView& view = file.View;
    if (length < IndexHeader::SIGNATURE_TEST_LENGTH || memcmp(data, IndexHeader::SIGNATURE_TEST, IndexHeader::SIGNATURE_TEST_LENGTH) != 0) {
        Report(origin, "not an index file; skipped");
        return false;
    }
    if (!view.Contains(0, IndexHeader::DIRECTORIES)) {
        Report(origin, "the header is cut short (" + std::to_string(length) + " bytes); skipped");
        return false;
    }
    bool complete = true;
    CFileRecords pending(Writer);
    Writer.FileBegin(origin, data, length);
    file.Path = DescribePath(origin.Path);
    file.FormatVersion = ReadFormatVersion(view);
    file.DirectoryNames = ReadDirectoryNames(view);
    CAllocationBitmap bitmap(view);

    uint64_t blocks = length / BLOCK_SIZE + 1;
    CBlockSet walked(blocks), named(blocks);
    std::vector<uint32_t> unaligned;  // named offsets off the block grid

    // The hash tables: every record an entry names.
    uint32_t firstHash = view.ReadU32(IndexHeader::FIRST_HASH_OFFSET);
    uint64_t tables = 0;
    bool chainWhole = ReadHashChain(
        view, firstHash, [&](uint64_t) { ++tables; },
        [&](const CHashEntry& entry) {
            uint64_t offset = entry.RecordOffset;
            if (offset % BLOCK_SIZE == 0 && offset < length)
                named.Set(offset / BLOCK_SIZE);
            else
                unaligned.push_back(entry.RecordOffset);
        });
    // Without a single table, no record can be said to be named or not.
    bool noTable = tables == 0;
    if (noTable) {
        Report(origin, IndexHeader::FIRST_HASH_OFFSET,
               "the header's hash-table offset (" + std::to_string(firstHash) +
                   ") names no hash table; records are found by the walk and the search of free blocks only, "
                   "and whether a hash entry names them is unknown");
        complete = false;
    } else if (!chainWhole) {
        Report(origin, firstHash, "the hash-table chain is damaged; records only a lost table names may be missing");
        complete = false;
    }

    // The linear walk, from the record area (or from the first table when a
    // small file puts its records before it).
    uint64_t offset = !noTable && firstHash < RECORD_AREA ? firstHash : RECORD_AREA;
    while (offset + RecordHeader::SIZE <= length) {
        uint32_t signature = view.ReadU32(offset + RecordHeader::SIGNATURE);
        uint64_t advance = 1;
        if (IsExportedRecord(signature) || signature == RECORD_HASH) {
            advance = view.ReadU32(offset + RecordHeader::BLOCK_COUNT);
            if (advance == 0) advance = 1;
            if (signature != RECORD_HASH && offset % BLOCK_SIZE == 0) walked.Set(offset / BLOCK_SIZE);
            if (advance * BLOCK_SIZE > length - offset) {
                // A count that runs past the end would end the walk here:
                // only this record is in doubt, the next block is looked at.
                Report(origin, offset,
                       std::string(signature == RECORD_HASH ? "hash table" : RecordTypeText(signature)) +
                           "'s block count (" + std::to_string(advance) + ") runs past the end of the file (" +
                           std::to_string(length) + " bytes); the walk goes on at the next block");
                complete = false;
                advance = 1;
            }
        }
        offset += advance * BLOCK_SIZE;
    }

    // Every record found, in the order of its offset. Blocks the bitmap marks
    // free are searched too, outside the records in use, for deleted records
    // that no walk step lands on.
    std::sort(unaligned.begin(), unaligned.end());
    unaligned.erase(std::unique(unaligned.begin(), unaligned.end()), unaligned.end());
    size_t nextUnaligned = 0;
    uint64_t coveredEnd = 0;  // end of the last record in use
    auto exportAt = [&](uint64_t at, bool onWalk, bool isNamed) {
        CExportRecord record;
        record.HashNamed = isNamed ? EFlag::Yes : noTable ? EFlag::Unknown : EFlag::No;
        EBlockState state = bitmap.StateAt(at);
        record.Allocated = state == EBlockState::Allocated ? EFlag::Yes : state == EBlockState::Free ? EFlag::No : EFlag::Unknown;
        if (!onWalk) record.State = ERecordState::HashOnly;
        else if (!isNamed && state == EBlockState::Free) record.State = ERecordState::Deleted;
        try {
            if (!view.Contains(at, RecordHeader::SIZE) || !IsExportedRecord(view.ReadU32(at))) {
                Report(origin, at, "a hash-table entry names this offset, which holds no record");
                complete = false;
                return;
            }
            if (!FillRecord(*this, file, CImagePtr(view, at), at, record)) complete = false;
        } catch (CStdSeException* fault) {
            Report(origin, at, "damaged record " + FaultText(fault) + "; skipped");
            complete = false;
            return;
        }
        if (KeepDigests) {
            uint64_t span = static_cast<uint64_t>(record.Fields.Blocks ? record.Fields.Blocks : 1) * BLOCK_SIZE;
            Digests.insert(Digest(data + at, static_cast<size_t>(std::min<uint64_t>(span, length - at))));
        }
        if (record.State != ERecordState::Deleted) {
            uint64_t end = at + static_cast<uint64_t>(record.Fields.Blocks ? record.Fields.Blocks : 1) * BLOCK_SIZE;
            // A count past the end (reported by the walk) covers no later block.
            if (end > length) end = at + BLOCK_SIZE;
            if (end > coveredEnd) coveredEnd = end;
        }
        Writer.Write(record);
        ++RecordCount;
    };
    uint64_t areaBlocks = bitmap.GetBlockCount();
    for (uint64_t block = 0; block < blocks; ++block) {
        uint64_t at = block * BLOCK_SIZE;
        while (nextUnaligned < unaligned.size() && unaligned[nextUnaligned] < at)
            exportAt(unaligned[nextUnaligned++], false, true);
        bool onWalk = walked.Test(block), isNamed = named.Test(block);
        if (!onWalk && !isNamed) {
            // Skip runs of blocks with nothing found quickly, unless they lie
            // in the record area, where free blocks are searched.
            bool inArea = at >= RECORD_AREA && (at - RECORD_AREA) / BLOCK_SIZE < areaBlocks;
            if (!inArea || at < coveredEnd || at + RecordHeader::SIZE > length ||
                bitmap.StateAt(at) != EBlockState::Free || !IsExportedRecord(view.ReadU32(at)))
                continue;
            onWalk = true;  // found by the search of free blocks, as the walk would
        }
        exportAt(at, onWalk, isNamed);
    }
    while (nextUnaligned < unaligned.size()) exportAt(unaligned[nextUnaligned++], false, true);
    pending.Finish();
    return complete;
}

CExporter::CDigest CExporter::Digest(const uint8_t* data, size_t length) {
    // FNV-1a, and a multiply-rotate hash eight bytes at a time.
    uint64_t first = 0xcbf29ce484222325ULL, second = length * 0x9E3779B97F4A7C15ULL;
    for (size_t i = 0; i < length; ++i) first = (first ^ data[i]) * 0x100000001b3ULL;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        memcpy(&word, data + i, 8);
        second = ((second ^ word) * 0xff51afd7ed558ccdULL);
        second = (second << 31) | (second >> 33);
    }
    for (; i < length; ++i) second = (second ^ data[i]) * 0xc4ceb9fe1a85ec53ULL;
    return {first, second};
}

bool CExporter::ExportCarvedRecord(const COrigin& origin, uint64_t absoluteOffset, const uint8_t* data, size_t length) {
    if (KeepDigests && Digests.count(Digest(data, length)) != 0) {
        ++CarvedRepeats;
        return true;
    }
    CFileContext file;
    file.Origin = &origin;
    file.View = CImageView(data, static_cast<uint32_t>(length > UINT32_MAX ? UINT32_MAX : length));
    file.Path = DescribePath(origin.Path);
    CExportRecord record;
    record.State = ERecordState::Carved;
    CFileRecords pending(Writer);
    try {
        if (!file.View.Contains(0, RecordHeader::SIZE) || !IsExportedRecord(file.View.ReadU32(0))) {
            Report(origin, absoluteOffset, "no record signature here; skipped");
            return false;
        }
        bool whole = FillRecord(*this, file, CImagePtr(file.View, 0), absoluteOffset, record);
        Writer.Write(record);
        ++RecordCount;
        pending.Finish();
        return whole;
    } catch (CStdSeException* fault) {
        Report(origin, absoluteOffset, "damaged record " + FaultText(fault) + "; skipped");
        return false;
    }
}
