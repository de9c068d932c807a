/*
 * Gathers what a run read, counted and reported, and gives it out as a JSON document or as one
 * line of summary. Calls during the run fill Sources, Layers, ReportLines and the totals; Document
 * and Summary read them at the end. Current ties records to the index file begun last, so
 * BeginIndexFile must come before that file's records are counted, while carved records find their
 * entry by origin. Without hashing, no entry is made for index files or carved records, and their
 * counts go to the totals alone.
 */
#include "export/RunLog.h"

#include <cstring>

#include "base/FileTime.h"
#include "base/TextEscapes.h"
#include "export/formats/JsonText.h"
#include "index/IndexFormat.h"
#include "export/DigestFeed.h"
#include "sources/StoredHashes.h"
#include "base/TextCompare.h"

namespace {

// In the order of StateIndex, which also numbers the Counts arrays: a change to one must be made
// in both. The names appear as keys in the document and as words in the summary.
const char* const STATE_NAMES[4] = {"live", "deleted", "hash-only", "carved"};

size_t StateIndex(ERecordState state) {
    switch (state) {
    case ERecordState::Live: return 0;
    case ERecordState::Deleted: return 1;
    case ERecordState::HashOnly: return 2;
    default: return 3;
    }
}

// "2026-12-23T14:50:00Z", from the days since 1970 (no time-zone library needed).
std::string UtcText(std::time_t when) {
    int64_t seconds = static_cast<int64_t>(when);
    // Rounds down, where plain division would round towards zero. For -1 second, (-1 - 86399) /
    // 86400 gives day -1 and rest becomes 86399, so the text is 23:59:59 of 1969-12-31 and the
    // time of day is not negative.
    int64_t days = seconds >= 0 ? seconds / SECONDS_PER_DAY : (seconds - (SECONDS_PER_DAY - 1)) / SECONDS_PER_DAY;
    int64_t rest = seconds - days * SECONDS_PER_DAY;
    CCivilDate date = CivilFromDays(days);
    char text[128];
    snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(date.Year),
             static_cast<long long>(date.Month), static_cast<long long>(date.Day), static_cast<long long>(rest / 3600),
             static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return text;
}

// Little-endian, put together byte by byte, so neither the alignment of data nor the machine's
// byte order matters. A field that reaches past the end reads as 0, which the caller cannot tell
// from a stored 0.
uint32_t ReadU32(const uint8_t* data, uint64_t length, uint64_t at) {
    if (at + 4 > length) return 0;
    return data[at] | (uint32_t(data[at + 1]) << 8) | (uint32_t(data[at + 2]) << 16) | (uint32_t(data[at + 3]) << 24);
}

// The name is written without escaping, so it must be plain text with no quotes or backslashes, as
// the literals passed here are.
void Key(std::string& out, const char* name) {
    out += '"';
    out += name;
    out += "\":";
}

std::string Quoted(std::string_view text) {
    std::string out;
    AppendJsonString(out, text);
    return out;
}

// The header's facts, as far as the bytes hold them.
std::string HeaderFacts(const uint8_t* data, uint64_t length) {
    constexpr uint64_t FIXED_PART = IndexHeader::DIRECTORIES;
    // The caller gets an empty string for a file too short to hold the fixed fields, and Document
    // writes that as null.
    if (length < FIXED_PART) return std::string();
    // strnlen stops at the first zero byte or after 28, so a signature without an end does not run
    // on into the fields behind it.
    std::string signature(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), 28));
    // The last "Ver " counts, and the version is what follows its four characters: a signature
    // ending in "Ver 5.2" gives "5.2". Without it the version is null.
    size_t at = signature.rfind("Ver ");
    std::string out = "{";
    Key(out, "signature");
    out += Quoted(signature) + ",";
    Key(out, "format_version");
    out += (at == std::string::npos ? "null" : Quoted(signature.substr(at + 4))) + ",";
    // Offsets as the file's own description has them.
    static const struct {
        const char* Name;
        uint64_t Offset;
    } facts[] = {{"file_size", 0x1C},        {"hash_table_offset", IndexHeader::FIRST_HASH_OFFSET},
                 {"record_area_blocks", 0x24}, {"allocated_blocks", 0x28},
                 {"directory_count", IndexHeader::DIRECTORY_COUNT}};
    for (const auto& fact : facts) {
        Key(out, fact.Name);
        out += std::to_string(ReadU32(data, length, fact.Offset)) + ",";
    }
    Key(out, "file_size_matches");
    // Compares the size the header states with the number of bytes read, which shows a file that
    // was cut short or has grown.
    out += ReadU32(data, length, 0x1C) == length ? "true" : "false";
    out += "}";
    return out;
}

// counts must hold four values. States with no records are written too, so the object has the same
// keys each time: two live records give {"live":2,"deleted":0,"hash-only":0,"carved":0}.
std::string StatesObject(const uint64_t* counts) {
    std::string out = "{";
    for (size_t i = 0; i < 4; ++i) {
        if (i > 0) out += ",";
        Key(out, STATE_NAMES[i]);
        out += std::to_string(counts[i]);
    }
    return out + "}";
}

}  // namespace

// Started is taken here, so the object has to be made at the start of the run for the document's
// times to span it. The arguments are kept without the program's own name, argv[0].
CRunLog::CRunLog(int argc, char** argv, const std::string& version, bool hashing)
    : Program("brindlewick-export"), Version(version), Started(std::time(nullptr)), Hashing(hashing) {
    for (int i = 1; i < argc; ++i) Arguments.emplace_back(argv[i]);
}

void CRunLog::BeginIndexFile(const COrigin& origin, const uint8_t* data, uint64_t length) {
    ++IndexFileCount;
    if (!Hashing) {
        // Only the counts are kept, for the summary.
        Current = SIZE_MAX;
        return;
    }
    CSource source;
    source.Kind = "index file";
    source.Origin = origin;
    std::vector<std::string> hex = DigestBytes({EDigest::Sha256, EDigest::Md5}, data, length);
    source.Size = length;
    // The digests come back in the order asked for, SHA-256 first. Both must be there for the
    // source to count as hashed; with only one, neither is kept and the note says why.
    source.Hashed = hex.size() == 2 && !hex[0].empty() && !hex[1].empty();
    if (source.Hashed) {
        source.Sha256 = hex[0];
        source.Md5 = hex[1];
    } else {
        source.HashNote = "the digest library failed";
    }
    source.Header = HeaderFacts(data, length);
    Sources.push_back(std::move(source));
    // An index and not a pointer, since Sources may move its entries when later ones are added.
    Current = Sources.size() - 1;
}

// Takes over hashes made elsewhere. Current is left alone, so records counted after this still go
// to the index file begun last. Unlike BeginIndexFile, it adds its entry whether or not hashing is
// on.
void CRunLog::NamedFile(const std::string& kind, const CHashedFile& file) {
    CSource source;
    source.Kind = kind;
    source.Origin.Path = file.Path;
    source.Size = file.Size;
    source.Hashed = file.Hashed;
    source.Sha256 = file.Sha256;
    source.Md5 = file.Md5;
    source.HashNote = file.Note;
    Sources.push_back(std::move(source));
}

namespace {

std::string FileObject(const CHashedFile& file) {
    std::string out = "{";
    Key(out, "path");
    out += Quoted(file.Path) + ",";
    Key(out, "size");
    out += std::to_string(file.Size) + ",";
    Key(out, "sha256");
    out += (file.Hashed ? Quoted(file.Sha256) : "null") + ",";
    Key(out, "md5");
    out += (file.Hashed ? Quoted(file.Md5) : "null");
    if (!file.Note.empty()) {
        out += ",";
        Key(out, "note");
        out += Quoted(file.Note);
    }
    return out + "}";
}

}  // namespace

// Adds one entry for the image and returns false only when a stored hash differs from the one
// computed over the media. The entry is added in that case too, so the document shows both values
// and "match" as false. With no media hashes to compare, the result is true.
bool CRunLog::DiskImage(const std::string& path, const std::vector<CHashedFile>& files, const CMediaHashes* media,
                        std::string& mismatch) {
    CSource source;
    source.Kind = "disk image";
    source.Origin.Path = path;
    // The file named is the first of the set.
    if (!files.empty()) {
        source.Size = files[0].Size;
        source.Hashed = files[0].Hashed;
        source.Sha256 = files[0].Sha256;
        source.Md5 = files[0].Md5;
        source.HashNote = files[0].Note;
    }
    // Made into finished JSON here, as are the stored hashes and the media object. Document
    // appends them as they are; quoting them there would turn them into strings.
    source.Segments = "[";
    for (size_t i = 0; i < files.size(); ++i) source.Segments += (i > 0 ? "," : "") + FileObject(files[i]);
    source.Segments += "]";

    // The acquisition's own hashes are of the media, not of the files.
    std::vector<CStoredHash> stored;
    std::string why;
    EStoredHashes found = ReadStoredHashes(path, stored, why);
    std::string storedMd5, storedSha1;
    if (found == EStoredHashes::Read) {
        source.StoredHashes = "{";
        for (size_t i = 0; i < stored.size(); ++i) {
            source.StoredHashes += (i > 0 ? "," : "") + Quoted(stored[i].Name) + ":" + Quoted(stored[i].Value);
            // Only MD5 and SHA1 are picked out for comparison, their names in any letter case;
            // hashes of other names are just listed. If a name comes twice, the later value is
            // compared.
            if (SameTextIgnoringCase(stored[i].Name, "MD5")) storedMd5 = stored[i].Value;
            if (SameTextIgnoringCase(stored[i].Name, "SHA1")) storedSha1 = stored[i].Value;
        }
        source.StoredHashes += "}";
    } else if (found == EStoredHashes::Unavailable) {
        source.HashNote += (source.HashNote.empty() ? "" : "; ") + std::string("stored hashes: ") + why;
    }
    bool agrees = true;
    if (media != nullptr) {
        std::string out = "{";
        Key(out, "size");
        out += std::to_string(media->Size) + ",";
        Key(out, "md5");
        out += (media->Hashed ? Quoted(media->Md5) : "null") + ",";
        Key(out, "sha1");
        out += (media->Hashed ? Quoted(media->Sha1) : "null") + ",";
        if (!media->Sha256.empty()) {
            Key(out, "sha256");
            out += Quoted(media->Sha256) + ",";
        }
        Key(out, "stored_md5");
        out += (storedMd5.empty() ? "null" : Quoted(storedMd5)) + ",";
        Key(out, "stored_sha1");
        out += (storedSha1.empty() ? "null" : Quoted(storedSha1)) + ",";
        // Null when there is nothing to compare: no stored hash, or no media hash.
        bool compared = media->Hashed && (!storedMd5.empty() || !storedSha1.empty());
        if (compared) {
            // Each stored hash is tested by itself, so one is enough for a comparison. When both
            // differ, the message carries both, joined by "; ".
            if (!storedMd5.empty() && storedMd5 != media->Md5) {
                agrees = false;
                mismatch = "the media's MD5 read through it (" + media->Md5 + ") is not the MD5 its acquisition stored (" +
                           storedMd5 + ")";
            }
            if (!storedSha1.empty() && storedSha1 != media->Sha1) {
                agrees = false;
                mismatch += (mismatch.empty() ? "" : "; ") + std::string("the media's SHA-1 read through it (") +
                            media->Sha1 + ") is not the SHA-1 its acquisition stored (" + storedSha1 + ")";
            }
        }
        Key(out, "match");
        out += compared ? (agrees ? "true" : "false") : "null";
        if (!media->Note.empty()) {
            out += ",";
            Key(out, "note");
            out += Quoted(media->Note);
        }
        source.Media = out + "}";
    }
    Sources.push_back(std::move(source));
    return agrees;
}

// Finds the entry for a carved record's place, or adds it. Inode and Deleted take no part in the
// comparison, so records that differ only there share an entry. The reference holds only until
// Sources grows again, so use it at once.
CRunLog::CSource& CRunLog::CarvedSource(const COrigin& origin) {
    for (CSource& source : Sources)
        if (source.Kind == "carved records" && source.Origin.SourcePathText() == origin.SourcePathText() &&
            source.Origin.Path == origin.Path && source.Origin.ImagePath == origin.ImagePath &&
            source.Origin.PartitionOffset == origin.PartitionOffset)
            return source;
    CSource source;
    source.Kind = "carved records";
    source.Origin = origin;
    Sources.push_back(std::move(source));
    if (Current != SIZE_MAX && Current >= Sources.size() - 1) Current = SIZE_MAX;
    return Sources.back();
}

// The totals grow in any case, the counts by source only with hashing. A carved record is counted
// under its own place and not under the index file begun last, and needs its Origin for that.
void CRunLog::CountRecord(const CExportRecord& record) {
    size_t state = StateIndex(record.State);
    ++Totals.Counts[state];
    if (!Hashing) return;
    if (record.State == ERecordState::Carved)
        ++CarvedSource(*record.Origin).Records.Counts[state];
    else if (Current != SIZE_MAX)
        ++Sources[Current].Records.Counts[state];
}

// Counts many records of one state without having them at hand. With no origin to go by, it adds
// them to the index file begun last.
void CRunLog::CountRecords(ERecordState state, uint64_t count) {
    size_t index = StateIndex(state);
    Totals.Counts[index] += count;
    if (Hashing && Current != SIZE_MAX) Sources[Current].Records.Counts[index] += count;
}

void CRunLog::Report(const std::string& line) { ReportLines.push_back(line); }

void CRunLog::Layer(const COrigin& origin) {
    // The layer that fills a whole image has the image's own path: one entry.
    for (const COrigin& layer : Layers)
        if (layer.SourcePathText() == origin.SourcePathText()) return;
    // Document looks for a layer's parent only among the entries before it, so a containing layer
    // has to be given before those inside it.
    Layers.push_back(origin);
}

// Parts that are zero are left out, except the index files, records and reports: two live records
// and a deleted one from one file give "1 index file, 3 records (2 live, 1 deleted), 0 reports".
std::string CRunLog::Summary() const {
    std::string out = std::to_string(IndexFileCount) + (IndexFileCount == 1 ? " index file, " : " index files, ") +
                      std::to_string(Totals.Total()) + (Totals.Total() == 1 ? " record" : " records");
    std::string states;
    for (size_t i = 0; i < 4; ++i)
        if (Totals.Counts[i] > 0) states += (states.empty() ? "" : ", ") + std::to_string(Totals.Counts[i]) + " " + STATE_NAMES[i];
    if (!states.empty()) out += " (" + states + ")";
    if (CopiesFound > 0) {
        out += ", " + std::to_string(CopiesFound) + (CopiesFound == 1 ? " cached copy found" : " cached copies found");
        if (CopiesSizeDiffer > 0) out += " (" + std::to_string(CopiesSizeDiffer) + " of another size than the record's)";
    }
    if (CopiesWritten > 0)
        out += ", " + std::to_string(CopiesWritten) + " extracted" +
               (CopiesPartial > 0 ? " (" + std::to_string(CopiesPartial) + " in part)" : "");
    size_t reports = ReportLines.size();
    return out + ", " + std::to_string(reports) + (reports == 1 ? " report" : " reports");
}

// Takes the end time while writing, so it is to be called when the work is done. It changes
// nothing in the log.
std::string CRunLog::Document(int status, const std::string& output) {
    std::string out = "{\n";
    Key(out, "program");
    out += Quoted(Program) + ",\n";
    Key(out, "version");
    out += Quoted(Version) + ",\n";
    Key(out, "arguments");
    out += "[";
    // Arguments and paths are the user's and the disk's bytes: UTF-8 in their escape.
    for (size_t i = 0; i < Arguments.size(); ++i) out += (i > 0 ? "," : "") + Quoted(PathText(Arguments[i]));
    out += "],\n";
    Key(out, "started");
    out += Quoted(UtcText(Started)) + ",\n";
    Key(out, "ended");
    out += Quoted(UtcText(std::time(nullptr))) + ",\n";
    Key(out, "output");
    out += Quoted(PathText(output)) + ",\n";
    Key(out, "exit_status");
    out += std::to_string(status) + ",\n";
    Key(out, "sources");
    out += "[";
    for (size_t i = 0; i < Sources.size(); ++i) {
        const CSource& source = Sources[i];
        const COrigin& origin = source.Origin;
        out += i > 0 ? ",\n  {" : "\n  {";
        Key(out, "kind");
        out += Quoted(source.Kind) + ",";
        Key(out, "source_path");
        out += Quoted(PathText(origin.SourcePathText())) + ",";
        Key(out, "path");
        out += Quoted(PathText(origin.Path)) + ",";
        Key(out, "image");
        out += (origin.ImagePath.empty() ? "null" : Quoted(PathText(origin.ImagePath))) + ",";
        Key(out, "partition_offset");
        // A negative offset or inode stands for none and becomes null, which keeps a real 0 apart
        // from a missing value.
        out += (origin.PartitionOffset < 0 ? "null" : std::to_string(origin.PartitionOffset)) + ",";
        Key(out, "inode");
        out += (origin.Inode < 0 ? "null" : std::to_string(origin.Inode)) + ",";
        Key(out, "deleted");
        // Whether a file was deleted is told only for files inside an image; for others it is
        // null, not false.
        out += origin.ImagePath.empty() ? "null," : origin.Deleted ? "true," : "false,";
        // An entry for carved records gathers finds from one place and is no file that was read
        // whole, so it has no size or hashes to give.
        if (source.Kind != "carved records") {
            Key(out, "size");
            out += std::to_string(source.Size) + ",";
            Key(out, "sha256");
            out += (source.Hashed ? Quoted(source.Sha256) : "null") + ",";
            Key(out, "md5");
            out += (source.Hashed ? Quoted(source.Md5) : "null") + ",";
        }
        if (!source.Segments.empty()) {
            Key(out, "segments");
            out += source.Segments + ",";
        }
        if (!source.Media.empty()) {
            Key(out, "media");
            out += source.Media + ",";
        }
        if (!source.StoredHashes.empty()) {
            Key(out, "stored_hashes");
            out += source.StoredHashes + ",";
        }
        if (!source.HashNote.empty()) {
            Key(out, "note");
            out += Quoted(source.HashNote) + ",";
        }
        if (source.Kind == "index file") {
            Key(out, "header");
            out += (source.Header.empty() ? "null" : source.Header) + ",";
        }
        // Written last for each source, whatever its kind. The optional keys above can therefore
        // all end in a comma without leaving one before the closing brace.
        Key(out, "records");
        out += StatesObject(source.Records.Counts) + "}";
    }
    out += "\n],\n";
    // Every layer of every container, each after its parent.
    Key(out, "layers");
    out += "[";
    for (size_t i = 0; i < Layers.size(); ++i) {
        const COrigin& layer = Layers[i];
        // Needs at least one step in each layer. The last step says what the layer itself is;
        // those before it lead to it.
        const COriginStep& step = layer.Steps.back();
        std::string parent;
        // Looks for the nearest container already listed by dropping steps from the end. A layer
        // of three steps is tried with its first two, then with its first alone, and the first
        // path that matches an earlier layer gives the parent. When none does, the parent is null.
        for (size_t steps = layer.Steps.size() - 1; steps > 0 && parent.empty(); --steps) {
            COrigin up;
            for (size_t k = 0; k < steps; ++k) up = up.With(layer.Steps[k]);
            for (size_t j = 0; j < i; ++j)
                if (Layers[j].SourcePathText() == up.SourcePathText()) parent = std::to_string(j);
        }
        out += i > 0 ? ",\n  {" : "\n  {";
        Key(out, "id");
        // The id is the position in Layers, the same number the search above writes as a parent.
        out += std::to_string(i) + ",";
        Key(out, "parent");
        out += (parent.empty() ? "null" : parent) + ",";
        Key(out, "kind");
        out += Quoted(StepKindName(step.Kind)) + ",";
        Key(out, "source_path");
        out += Quoted(PathText(layer.SourcePathText()));
        if (step.Kind == EStepKind::Partition) {
            out += ",";
            Key(out, "offset");
            out += std::to_string(step.Offset);
        }
        if (step.Kind == EStepKind::Store) {
            out += ",";
            Key(out, "store");
            out += std::to_string(step.Id) + ",";
            Key(out, "identifier");
            out += Quoted(step.Identifier) + ",";
            Key(out, "created");
            out += step.Created.empty() ? "null" : Quoted(step.Created);
        }
        out += "}";
    }
    // An empty list closes on its own line as "[]"; otherwise the bracket goes on a new line after
    // the last layer.
    out += Layers.empty() ? "],\n" : "\n],\n";
    Key(out, "records");
    out += StatesObject(Totals.Counts) + ",\n";
    Key(out, "cached_copies");
    out += "{\"found\":" + std::to_string(CopiesFound) + ",\"size_differs\":" + std::to_string(CopiesSizeDiffer) +
           ",\"extracted\":" + std::to_string(CopiesWritten) + ",\"extracted_in_part\":" + std::to_string(CopiesPartial) +
           "},\n";
    Key(out, "reports");
    out += "[";
    // The reports stand in the order they came in, escaped for JSON, so a line break within one
    // does not break the document.
    for (size_t i = 0; i < ReportLines.size(); ++i) out += (i > 0 ? ",\n  " : "\n  ") + Quoted(ReportLines[i]);
    out += "\n]\n}\n";
    return out;
}
