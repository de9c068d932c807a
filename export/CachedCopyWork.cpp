#include "export/CachedCopyWork.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/TextEscapes.h"
#include "platform/Digest.h"
#include "export/formats/RecordFieldList.h"
#include "platform/OutputFiles.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t MOST_NAME_BYTES = 200;

// The length of the character at text[at], or 0 when no well-formed one begins there.
size_t Utf8Length(const std::string& text, size_t at) {
    return static_cast<unsigned char>(text[at]) < 0x80 ? 1 : Utf8SequenceLength(text, at);
}

bool IsDeviceName(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* device : devices)
        if (base == device) return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '0' && base[3] <= '9';
}

std::string Hex32(uint32_t value) {
    char text[9];
    snprintf(text, sizeof text, "%08x", value);
    return text;
}

uint32_t Fnv32(const std::string& text) {
    uint32_t value = 2166136261u;
    for (char c : text) value = (value ^ static_cast<unsigned char>(c)) * 16777619u;
    return value;
}

// A path for the manifest and the reports: UTF-8 kept, any other byte in the
// escape every format shares.
std::string Readable(std::string_view text) { return PathText(text); }

void AppendCsv(std::string& row, const std::string& value) {
    if (!row.empty()) row += ',';
    if (value.find_first_of(",\"\r\n") == std::string::npos) {
        row += value;
        return;
    }
    row += '"';
    for (char c : value) {
        if (c == '"') row += '"';
        row += c;
    }
    row += '"';
}

// The parts of a path split at "/" (and "\"), empty ones and "." left out.
std::vector<std::string> PartsOf(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path + "/") {
        if (c == '/' || c == '\\') {
            if (!part.empty() && part != ".") parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    return parts;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

}  // namespace

std::string SafeFileName(const std::string& name) {
    std::string out;
    for (size_t at = 0; at < name.size();) {
        size_t length = Utf8Length(name, at);
        unsigned char c = static_cast<unsigned char>(name[at]);
        if (length == 0 || c < 0x20 || c == 0x7F || strchr("/\\<>:\"|?*", static_cast<char>(c)) != nullptr) {
            out += '_';
            at += length == 0 ? 1 : length;
        } else {
            out.append(name, at, length);
            at += length;
        }
    }
    if (out.empty()) return "_";
    if (out == "." || out == "..") return "_" + out;
    // Windows drops a dot or space at a name's end: two names would become one.
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) {
        out.pop_back();
        out += '_';
        break;
    }
    if (IsDeviceName(out)) out = "_" + out;
    if (out.size() > MOST_NAME_BYTES) {
        size_t dot = out.find_last_of('.');
        std::string extension = dot != std::string::npos && out.size() - dot <= 16 ? out.substr(dot) : std::string();
        std::string mark = "~" + Hex32(Fnv32(name));
        size_t keep = MOST_NAME_BYTES - extension.size() - mark.size();
        // Cut at a character's start.
        while (keep > 0 && (static_cast<unsigned char>(out[keep]) >> 6) == 0x2) --keep;
        out = out.substr(0, keep) + mark + extension;
    }
    return out;
}

bool ExtractFolderAllowed(const std::string& folder, const std::vector<std::string>& inputs, std::string& error) {
    std::error_code code;
    fs::path target = fs::weakly_canonical(fs::absolute(folder, code), code);
    if (code) {
        error = "--extract: " + folder + ": cannot be resolved (" + code.message() + ")";
        return false;
    }
    auto within = [](const fs::path& inner, const fs::path& outer) {
        auto a = inner.begin(), b = outer.begin();
        for (; b != outer.end(); ++a, ++b) {
            if (b->empty()) continue;
            if (a == inner.end() || *a != *b) return false;
        }
        return true;
    };
    for (const std::string& input : inputs) {
        std::error_code inputCode;
        fs::path place = fs::weakly_canonical(fs::absolute(input, inputCode), inputCode);
        if (inputCode) continue;
        bool folderInput = fs::is_directory(place, inputCode);
        fs::path evidence = folderInput ? place : place.parent_path();
        if (within(target, evidence) && (folderInput || target == evidence || within(target, place))) {
            error = "--extract: " + folder + ": lies " + (folderInput ? "inside the input " : "beside the input ") + input +
                    "; the copies are never written into or beside the evidence";
            return false;
        }
    }
    return true;
}

CCachedCopyWriter::CCachedCopyWriter(CRecordWriter& inner, bool hash, std::string extractFolder)
    : CForwardingWriter(inner), Hash(hash || !extractFolder.empty()), Folder(std::move(extractFolder)) {}

CCachedCopyWriter::~CCachedCopyWriter() {
    if (Manifest != nullptr) fclose(Manifest);
}

bool CCachedCopyWriter::Open(std::string& error) {
    if (Folder.empty()) return true;
    std::error_code code;
    if (fs::exists(fs::symlink_status(Folder, code))) {
        if (!fs::is_directory(fs::symlink_status(Folder, code)) || !fs::is_empty(Folder, code)) {
            error = "--extract: " + Folder + ": exists and is not an empty folder; name a new one";
            return false;
        }
    } else if (!fs::create_directories(Folder, code) || code) {
        error = "--extract: " + Folder + ": cannot be made (" + code.message() + ")";
        return false;
    }
    ManifestPath = (fs::path(Folder) / "manifest.csv").string();
    std::string why;
    Manifest = CreateNewFile(ManifestPath, why);
    if (Manifest == nullptr) {
        error = "--extract: " + ManifestPath + ": cannot be made (" + why + ")";
        return false;
    }
    Taken.insert("manifest.csv");
    static const char header[] =
        "written,cached_file,bytes_written,complete,sha256,source_path,record_offset,copy_path,cached_file_path\r\n";
    if (fwrite(header, 1, sizeof header - 1, Manifest) != sizeof header - 1) ManifestFailed = true;
    return true;
}

bool CCachedCopyWriter::Finish(std::string& error) {
    if (Manifest == nullptr) return true;
    FILE* stream = Manifest;
    Manifest = nullptr;
    std::string why;
    bool written = CloseWritten(stream, why) && !ManifestFailed;
    if (!written) error = ManifestPath + ": could not be written whole" + (why.empty() ? "" : " (" + why + ")");
    return written;
}

void CCachedCopyWriter::Write(const CExportRecord& record) {
    if (!Wants(record)) return Inner.Write(record);
    CExportRecord held = record;
    Handle(held);
    Inner.Write(held);
}

void CCachedCopyWriter::Take(std::unique_ptr<CExportRecord> record) {
    if (Wants(*record)) Handle(*record);
    Inner.Take(std::move(record));
}

void CCachedCopyWriter::TakeHeld(std::unique_ptr<CExportRecord> record) {
    if (Wants(*record)) Handle(*record);
    Inner.TakeHeld(std::move(record));
}

void CCachedCopyWriter::Handle(CExportRecord& record) {
    const CLayerFile& file = *record.Copy.File;
    ++Tally.Found;
    const CRecordValue& fields = record.Fields;
    if (fields.CachedSize.Present && fields.CachedSize.Value != file.Size) {
        ++Tally.SizeDiffers;
        std::string copyPath;
        AppendCopyPath(copyPath, record);
        if (Report)
            Report(*record.Origin, record.Offset,
                   "the cached copy " + Readable(copyPath) + " is " + std::to_string(file.Size) +
                       " bytes in the file system, the record says " + std::to_string(fields.CachedSize.Value) +
                       (file.Size < fields.CachedSize.Value ? " (cut short: the download may have been interrupted)"
                                                            : ""));
    }
    if (!Hash) return;
    const CDone& done = Process(record);
    if (done.Whole) record.Copy.Sha256 = done.Sha256;
    if (Manifest != nullptr && !done.Written.empty()) ManifestRow(record, done);
}

const CCachedCopyWriter::CDone& CCachedCopyWriter::Process(const CExportRecord& record) {
    const std::shared_ptr<const CCopyFolder>& folder = record.File->Copies;
    // Kept while the records of one folder come: the folder is held, so no
    // other file can take its copies' places.
    if (folder != Current) {
        Current = folder;
        Done.clear();
    }
    const CLayerFile* file = record.Copy.File;
    auto found = Done.find(file);
    if (found != Done.end()) return found->second;
    CDone& done = Done[file];

    std::string place, path;
    FILE* out = nullptr;
    if (Manifest != nullptr) {
        place = PlaceFor(record);
        path = (fs::path(Folder) / fs::u8path(place)).string();
        std::error_code code;
        fs::create_directories(fs::path(path).parent_path(), code);
        std::string why;
        out = code ? nullptr : CreateNewFile(path, why);
        if (out == nullptr) ++Tally.Unwritten;
        if (out == nullptr && Report)
            Report(*record.Origin, record.Offset,
                   "the cached copy could not be extracted to " + path + " (" + (code ? code.message() : why) + ")");
    }
    CDigest digest(EDigest::Sha256);
    bool writeFailed = false;
    std::string error;
    bool whole = folder->Read(
        *file,
        [&](const uint8_t* data, size_t length) {
            digest.Update(data, length);
            done.Bytes += length;
            if (out != nullptr && !writeFailed && fwrite(data, 1, length, out) != length) writeFailed = true;
        },
        error);
    done.Whole = whole;
    done.Sha256 = digest.FinishHex();
    std::string where = Readable(file->Path);
    if (out != nullptr) {
        std::string why;
        if (!CloseWritten(out, why) || writeFailed) {
            ++Tally.Unwritten;
            if (Report)
                Report(*record.Origin, record.Offset,
                       "the cached copy's extract " + path + " could not be written whole" +
                           (why.empty() ? "" : " (" + why + ")"));
            done.Whole = false;
        }
        ++Tally.Written;
        done.Written = place;
        if (!whole) {
            // What could be read stays, under a name that says it is not all.
            ++Tally.Partial;
            std::string marked = place + ".partial";
            std::error_code code;
            if (Taken.insert(Lower(marked)).second) {
                fs::rename(path, (fs::path(Folder) / fs::u8path(marked)).string(), code);
                if (!code) done.Written = marked;
            }
        }
    }
    if (!whole) ++Tally.Unread;
    if (!whole && Report)
        Report(*record.Origin, record.Offset,
               "the cached copy " + where + " could not be read whole (" + error + ")" +
                   (out != nullptr ? "; its extract " + done.Written + " holds the " + std::to_string(done.Bytes) +
                                         " bytes read"
                                   : ""));
    return done;
}

std::string CCachedCopyWriter::PlaceFor(const CExportRecord& record) {
    const COrigin& origin = *record.Origin;
    const CCopyFolder& folder = *record.File->Copies;
    std::vector<std::string> parts;
    // The source: the steps through the stack down to the file system; a
    // folder on this machine by its own path.
    if (folder.Layer != nullptr) {
        for (size_t i = 0; i + 1 < origin.Steps.size(); ++i) {
            std::string step = origin.Steps[i].Text();
            // The file named on the command line by its own name, not the folders it lies in.
            if (i == 0) {
                std::vector<std::string> named = PartsOf(step);
                if (!named.empty()) step = named.back();
            }
            parts.push_back(step);
        }
    } else {
        parts.push_back("files");
    }
    for (const std::string& part : PartsOf(folder.Folder)) parts.push_back(part);
    // The copy as its file system names it: its folder and its name.
    std::vector<std::string> own = PartsOf(record.Copy.File->Path);
    for (size_t i = own.size() >= 2 ? own.size() - 2 : 0; i < own.size(); ++i) parts.push_back(own[i]);
    std::string place;
    for (const std::string& part : parts) place += (place.empty() ? "" : "/") + SafeFileName(part);
    // Two copies whose safe names are one: the later gains a number.
    std::string chosen = place;
    for (int n = 2; !Taken.insert(Lower(chosen)).second; ++n) {
        size_t slash = place.find_last_of('/');
        size_t dot = place.find_last_of('.');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = place.size();
        chosen = place.substr(0, dot) + "~" + std::to_string(n) + place.substr(dot);
    }
    return chosen;
}

void CCachedCopyWriter::ManifestRow(const CExportRecord& record, const CDone& done) {
    std::string copyPath;
    AppendCopyPath(copyPath, record);
    std::string row;
    AppendCsv(row, done.Written);
    AppendCsv(row, CopyStateName(record.Copy.State));
    AppendCsv(row, std::to_string(done.Bytes));
    AppendCsv(row, done.Whole ? "yes" : "no");
    AppendCsv(row, done.Sha256);  // of the bytes written
    AppendCsv(row, Readable(record.Origin->SourcePathText()));
    AppendCsv(row, std::to_string(record.Offset));
    AppendCsv(row, Readable(copyPath));
    AppendCsv(row, Readable(record.Copy.File->Path));
    row += "\r\n";
    if (fwrite(row.data(), 1, row.size(), Manifest) != row.size()) ManifestFailed = true;
}
