#include "export/ExportProgram.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "base/TextEscapes.h"
#include "platform/Console.h"
#include "platform/CodePage.h"
#include "platform/FaultSource.h"
#include "platform/OutputFiles.h"
#include "platform/LocalTime.h"
#include "platform/SiblingProgram.h"
#include "platform/Streams.h"
#include "platform/Threads.h"
#if BRINDLEWICK_THREADS
#include <mutex>
#endif
#include "export/CachedCopyWork.h"
#include "export/ClaimedFiles.h"
#include "export/DigestFeed.h"
#include "export/ImageHashes.h"
#include "export/Exporter.h"
#include "export/ImageExport.h"
#include "export/ProgressLine.h"
#include "export/OutputFile.h"
#include "export/RecordFilter.h"
#include "export/RunLog.h"
#include "export/record/TimeText.h"
#include "export/formats/SqliteWriter.h"
#include "export/formats/Writers.h"
#include "sources/SourceKind.h"
#include "sources/SourceStack.h"

namespace {

// The same program with the disk-image library linked in.
const char IMAGE_PROGRAM_NAME[] = "brindlewick-export-image";

constexpr int EXIT_ALL_READ = 0;
constexpr int EXIT_SKIPPED = 1;
constexpr int EXIT_USAGE = 2;

// One line of the program's own on standard error: UTF-8, a path's other
// bytes in their escape, and on a terminal its control characters escaped.
void Tell(const std::string& line) { WriteWholeLine(stderr, PathText(line)); }

std::string DottedVersion() {
    std::string dotted;
    for (const char* c = BRINDLEWICK_FILE_VERSION; *c != '\0'; ++c)
        if (*c != ' ') dotted += *c == ',' ? '.' : *c;
    return dotted;
}

struct CSettings {
    std::vector<std::string> Paths;
    std::string Format = "csv";
    std::string Output;
    bool Force = false;
    bool Append = false;
    std::string Log;
    std::string CodePage = "windows-1252";
    bool Raw = false;
    std::string Zone;
    std::vector<std::string> Images;
    bool Carve = false;
    std::string CarveWhat;  // "free" (the default) or "all"
    std::string ShadowCopies = "all";
    std::vector<std::string> Users;
    std::vector<std::string> Stores;
    std::string Since;
    std::string Until;
    bool HashCached = false;
    std::string Extract;
};

// The progress of a run over files and folders, on the export's progress line.
class CProgress {
public:
    explicit CProgress(bool shown) : Line(shown) {}
    void Update(uint64_t files, uint64_t records) {
        if (!Line.IsShown()) return;
        Line.Write("files found: " + std::to_string(files) + ", records exported: " + std::to_string(records));
    }
    void Clear() { Line.Clear(); }

private:
    CProgressLine Line;
};

size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "; did you mean --format?" for the first long option the program does not
// have, when one of its own is close to it; empty otherwise.
std::string ClosestOptionHint(CLI::App& app, int argc, char** argv) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options())
        for (const std::string& name : option->get_lnames()) names.push_back(name);
    for (int i = 1; i < argc; ++i) {
        std::string given = argv[i];
        if (given == "--") break;
        if (given.size() < 3 || given.compare(0, 2, "--") != 0) continue;
        given = given.substr(2, given.find('=') == std::string::npos ? std::string::npos : given.find('=') - 2);
        if (std::find(names.begin(), names.end(), given) != names.end()) continue;
        std::string best;
        size_t bestDistance = SIZE_MAX;
        for (const std::string& name : names) {
            size_t distance = EditDistance(given, name);
            // A prefix of one option's name is close to it too.
            if (name.compare(0, given.size(), given) == 0) distance = std::min<size_t>(distance, 1);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = name;
            }
        }
        if (bestDistance <= std::max<size_t>(2, given.size() / 3)) return "; did you mean --" + best + "?";
        return std::string();
    }
    return std::string();
}

// Hands each record on, and counts it by state for the log and the summary.
class CCountingWriter : public CForwardingWriter {
public:
    CCountingWriter(CRecordWriter& inner, CRunLog& log) : CForwardingWriter(inner), Log(log) {}

    // Records written ahead are counted by state, from their batch.
    bool WritesAhead() const override { return Inner.WritesAhead(); }
    bool WriteAhead(const CExportRecord& record, CTextBuffer& out) override { return Inner.WriteAhead(record, out); }
    void WriteMade(std::string_view bytes, const CMadeRecords& records) override {
        for (size_t state = 0; state < 4; ++state)
            if (records.ByState[state] != 0) Log.CountRecords(static_cast<ERecordState>(state), records.ByState[state]);
        Inner.WriteMade(bytes, records);
    }

private:
    bool Pass(const CExportRecord& record) override {
        Log.CountRecord(record);
        return true;
    }

    CRunLog& Log;
};

// What the command line holds, checked, before anything is opened.
struct CRunChoices {
    CExportOptions Options;
    CRecordFilter Filter;
    CCodePage CodePage;
};

// Before the run has its exporter: a report goes to standard error alone.
void SayOnStandardError(const std::string& what) {
    fprintf(stderr, "brindlewick-export: %s\n", what.c_str());
    fflush(stderr);
}

// A status that means "go on": none of the exit statuses.
constexpr int GO_ON = -1;

// The help as the options are used: --carve or --carve=all (not the
// library's "--carve{free} :{free,all}").
class CHelpFormatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        if (!positional && option->check_lname("carve")) return "--carve[=all]";
        return CLI::Formatter::make_option_name(option, positional);
    }
    std::string make_option_opts(const CLI::Option* option) const override {
        if (option->check_lname("carve")) return std::string();
        return CLI::Formatter::make_option_opts(option);
    }
};

// The program's options, bound to settings.
void DeclareOptions(CLI::App& app, CSettings& settings) {
    app.name("brindlewick-export");
    app.formatter(std::make_shared<CHelpFormatter>());
    app.set_version_flag("--version", std::string("brindlewick-export (" BRINDLEWICK_PRODUCT_NAME ") ") +
                                          DottedVersion() + "\n" BRINDLEWICK_COPYRIGHT "\n" BRINDLEWICK_WEB_ADDRESS);
    app.add_option("paths", settings.Paths,
                   "Index files, folders to search for index.dat files, disk images (E01, VMDK, VHD, VHDX, qcow2) "
                   "and archives (zip, 7z, tar, tar.gz), each told by its bytes")
        ->type_name("PATH");
    app.add_option("-f,--format", settings.Format, "Output format")
        ->check(CLI::IsMember({"csv", "jsonl", "bodyfile", "timesketch", "sqlite"}))
        ->capture_default_str();
    app.add_option("-o,--output", settings.Output,
                   "Write to this file instead of standard output; it appears only when the run is complete")
        ->type_name("FILE");
    app.add_flag("--force", settings.Force,
                 "Replace the output file (and the --log file) if it exists; with --append, add an index file "
                 "the case holds already");
    app.add_flag("--append", settings.Append,
                 "Add this run's sources, records and events to the case file --output names (--format sqlite), "
                 "made if it is absent; runs side by side may append to one case");
    app.add_option("--log", settings.Log,
                   "Write a record of the run to this file (JSON): arguments, times, each source's hashes and "
                   "header, records by state, every report")
        ->type_name("FILE");
    app.add_option("--codepage", settings.CodePage, "Code page of the files' 8-bit text")
        ->capture_default_str()
        ->type_name("NAME");
    app.add_flag("--raw", settings.Raw, "Keep the text's bytes as they are (CSV only)");
    app.add_option("--zone", settings.Zone,
                   "UTC offset of times the file keeps in local time without showing the zone, e.g. +01:00")
        ->type_name("OFFSET");
    app.add_option("--image", settings.Images,
                   "A disk image (raw, split raw, E01, AFF, VMDK, VHD) to search for index files, deleted ones too; "
                   "one image each --image: give it again for more")
        ->type_name("FILE")
        ->option_text("FILE")
        ->allow_extra_args(false)  // one image an option: the paths after it stay paths
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--carve{free}", settings.CarveWhat,
                 "Also carve records from the free blocks of each image's file systems (--carve=all: from the "
                 "whole image, allocated space too), and from the whole of each file named")
        ->check(CLI::IsMember({"free", "all"}));

    app.add_option("--vss", settings.ShadowCopies,
                   "Which views of a volume with Volume Shadow Copies to read: all (the live volume, then every "
                   "store, a record repeated byte for byte left out), none (the live volume), only (the stores)")
        ->check(CLI::IsMember({"all", "none", "only"}))
        ->capture_default_str();

    app.add_option("--user", settings.Users, "Only records of this user (the profile's, or the record's own); given again, of any of them")
        ->allow_extra_args(false)
        ->type_name("NAME")
        ->option_text("NAME");
    app.add_option("--store", settings.Stores,
                   "Only records of this store: cache, cookies, history, history-daily, history-weekly, download, "
                   "or another store's location prefix (iecompat, ietld, ...); given again, of any of them")
        ->allow_extra_args(false)
        ->type_name("KIND")
        ->option_text("KIND");
    app.add_option("--since", settings.Since, "Only records with a time at or after this UTC time (ISO 8601)")
        ->type_name("TIME");
    app.add_option("--until", settings.Until, "Only records with a time at or before this UTC time (ISO 8601)")
        ->type_name("TIME");
    app.add_flag("--hash-cached", settings.HashCached,
                 "Give the SHA-256 of each cache record's copy found beside its index file (--log does too)");
    app.add_option("--extract", settings.Extract,
                   "Write each cache record's copy found (present or deleted) into this new folder, under "
                   "<source>/<store folder>/<copy path> with names made safe, and list them in its manifest.csv")
        ->type_name("DIR");
}

// Reads the command line into settings; GO_ON, or the status to exit with
// (help, version, a usage error said on standard error).
int ParseArguments(CLI::App& app, int argc, char** argv, CSettings& settings) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& error) {
        return app.exit(error);
    } catch (const CLI::CallForVersion& error) {
        return app.exit(error);
    } catch (const CLI::ParseError& error) {
        Tell(std::string("brindlewick-export: ") + error.what() + ClosestOptionHint(app, argc, argv));
        Tell("Run with --help for more information.");
        return EXIT_USAGE;
    }
    settings.Carve = !settings.CarveWhat.empty();
    if (settings.Paths.empty() && settings.Images.empty()) {
        Tell("brindlewick-export: name index files, folders or --image FILE");
        Tell("Run with --help for more information.");
        return EXIT_USAGE;
    }
    bool containers = false;
    if (!ContainersAvailable())
        for (const std::string& path : settings.Paths) {
            std::string why;
            containers = containers || RecognizeFile(path, why).IsContainer();
        }
    // The program that links the container libraries takes the run over.
    if ((!settings.Images.empty() || settings.Carve || containers) && !ContainersAvailable())
        RunSiblingProgram(IMAGE_PROGRAM_NAME, argv);
    if ((!settings.Images.empty() || settings.Carve) && !ContainersAvailable()) {
        // Where the image program can exist, say how to get it.
        std::string hint = HasSiblingPrograms()
                               ? std::string("; build the target ") + IMAGE_PROGRAM_NAME +
                                     " (it needs The Sleuth Kit, libewf, libqcow, libvshadow and libarchive), to "
                                     "which this program hands such runs"
                               : std::string(": disk images, archives and carving need the Linux build");
        Tell("brindlewick-export: --image and --carve are not available in this build (no disk-image library for it)" +
             hint);
        return EXIT_USAGE;
    }
    return GO_ON;
}

// The zone, the filter, the code page and the format's needs; GO_ON, or
// EXIT_USAGE with the reason said.
int CheckChoices(const CSettings& settings, CRunChoices& choices) {
    auto refuse = [](const std::string& why) {
        Tell("brindlewick-export: " + why);
        return EXIT_USAGE;
    };
    if (!settings.Zone.empty() && !ParseZoneOffset(settings.Zone, choices.Options.ZoneMinutes))
        return refuse("--zone: not an offset such as +01:00, -05:30 or UTC: " + settings.Zone);
    choices.Options.HasZone = !settings.Zone.empty();
    std::string filterError;
    if (!choices.Filter.Set(settings.Users, settings.Stores, settings.Since, settings.Until, filterError))
        return refuse(filterError);
    if (settings.Raw && settings.Format != "csv") return refuse("--raw applies to CSV only");
    if (!settings.Raw && !choices.CodePage.Open(settings.CodePage))
        return refuse("--codepage: this system has no converter for " + settings.CodePage);
    if (settings.Format == "sqlite" && (settings.Output.empty() || settings.Output == "-"))
        return refuse("--format sqlite writes a file: give --output FILE");
    if (settings.Append && settings.Format != "sqlite")
        return refuse("--append adds to a case file: give --format sqlite and --output FILE");
    return GO_ON;
}

// Checks every input against the output and the log, then opens both;
// GO_ON, or EXIT_USAGE with the reason said. Nothing is created unless both
// may be written.
int OpenOutputs(const CSettings& settings, COutputFile& output, COutputFile& logFile) {
    std::vector<std::string> inputs = settings.Paths;
    inputs.insert(inputs.end(), settings.Images.begin(), settings.Images.end());
    std::string error;
    bool logged = !settings.Log.empty();
    if (logged && (settings.Log == "-" || settings.Log == settings.Output)) {
        Tell("brindlewick-export: --log: needs a file of its own, not the output");
        return EXIT_USAGE;
    }
    if (!settings.Extract.empty() && !ExtractFolderAllowed(settings.Extract, inputs, error)) {
        Tell("brindlewick-export: " + error);
        return EXIT_USAGE;
    }
    if (!output.Check(settings.Output, settings.Force, inputs, error, settings.Append) ||
        (settings.Append && output.TargetExists() && !CSqliteWriter::CheckCase(output.TargetPath(), error)) ||
        (logged && !logFile.Check(settings.Log, settings.Force, inputs, error)) ||
        // The database library opens its file by name (and follows a link to an unnamed one).
        !output.Open(error, settings.Format == "sqlite") ||
        (logged && !logFile.Open(error))) {
        Tell("brindlewick-export: " + error);
        return EXIT_USAGE;
    }
    if (output.IsStandardOutput()) {
        SetBinaryMode(stdout);
        WidenPipe(stdout, COutputSink::BUFFER_SIZE);
    }
    return GO_ON;
}

// The writer of the chosen format; null (the reason said) when the
// database cannot be made, with refused set when that is a usage error (a
// device named) rather than a failure to write (a full disk). database is
// set for the sqlite format.
std::unique_ptr<CRecordWriter> MakeWriter(const CSettings& settings, const COutputFile& output, COutputSink& sink,
                                          const CTextEncoder& encoder, const CRecordFilter& filter,
                                          const CReportChannel& channel, CSqliteWriter*& database, bool& refused) {
    database = nullptr;
    refused = false;
    if (settings.Format == "jsonl") return std::make_unique<CJsonLinesWriter>(sink, encoder);
    if (settings.Format == "timesketch") return std::make_unique<CTimesketchWriter>(sink, encoder, filter.Range, channel);
    if (settings.Format == "bodyfile") return std::make_unique<CBodyfileWriter>(sink, encoder);
    if (settings.Format != "sqlite") return std::make_unique<CCsvWriter>(sink, encoder);
    // The library writes the output's temporary file, named only when the run is complete.
    if (output.TemporaryPath().empty()) {
        Tell("brindlewick-export: " + output.TargetPath() + ": --format sqlite writes a file, not a device");
        refused = true;
        return nullptr;
    }
    std::string error;
    CCaseAppend append;
    append.On = settings.Append;
    append.Force = settings.Force;
    std::unique_ptr<CSqliteWriter> made = CSqliteWriter::Create(output.TemporaryPath(), output.TargetPath(), encoder,
                                                                filter.Range, channel, append, error);
    if (!made) Tell("brindlewick-export: " + error);
    // A build without the library refuses the format as it refuses any option it lacks.
    refused = !made && !CSqliteWriter::Available();
    database = made.get();
    return made;
}

// One run, from the opened output to the exit status: the records of every
// input go through the filter and the count to the writer.
class CExportRun {
public:
    CExportRun(int argc, char** argv, const CSettings& settings, const CRunChoices& choices, COutputFile& output,
               COutputFile& logFile, CRecordWriter& writer, CSqliteWriter* database, COutputSink& sink,
               CReportChannel& channel)
        : Channel(channel), Settings(settings), Output(output), LogFile(logFile), Database(database), Sink(sink),
          Log(argc, argv, DottedVersion(), !settings.Log.empty()),
          Copies(writer, settings.HashCached || !settings.Log.empty(), settings.Extract), Filtered(Copies, choices.Filter),
          Counting(choices.Filter.IsSet() ? static_cast<CRecordWriter&>(Filtered) : Copies, Log),
          Exporter(Counting, choices.Options, stderr), ProgressOn(ProgressShown(output)), Progress(ProgressOn),
          ImageProgress(ProgressOn), Stack(Handlers()) {
        ConnectReports();
        Copies.Report = [this](const COrigin& origin, uint64_t offset, const std::string& what) {
            Progress.Clear();
            ImageProgress.Clear();
            Exporter.Report(origin, offset, what);
        };
        // The formats' reports take the exporter's way: standard error, the log, the case.
        Channel = [this](const std::string& what) {
            Progress.Clear();
            ImageProgress.Clear();
            Exporter.Report(COrigin(), what);
        };
    }
    ~CExportRun() { Channel = SayOnStandardError; }

    // Exports every input, then ends the output and the log; the exit status.
    int Run() {
        std::string why;
        if (!Copies.Open(why)) {
            fprintf(stderr, "brindlewick-export: %s\n", why.c_str());
            Sink.LetGo();
            Output.Discard();
            return EXIT_USAGE;
        }
        Counting.Begin();
        bool whole = ExportInputs();
        Counting.End();
        Progress.Clear();
        if (!Copies.Finish(why)) {
            Say(why);
            whole = false;
        }
        // A copy asked for that could not be read whole is a part of the evidence not read;
        // one that could not be extracted whole is an output not written.
        if (Copies.Counts().Unread > 0 || Copies.Counts().Unwritten > 0) whole = false;
        Log.CachedCopies(Copies.Counts().Found, Copies.Counts().SizeDiffers, Copies.Counts().Written,
                         Copies.Counts().Partial);
        int status = EndOutput(whole);
        status = WriteLog(status);
        // A person at a terminal hears how the run went; a script reads the status.
        if (IsTerminal(stderr)) Tell("brindlewick-export: " + Log.Summary());
        return status;
    }

private:
    // A progress line only on a terminal, and not on the one the records go to.
    static bool ProgressShown(const COutputFile& output) {
        CFileIdentity outIdentity, errIdentity;
        return IsTerminal(stderr) && !(IsTerminal(stdout) && output.IsStandardOutput() &&
                                       IdentifyStream(stdout, outIdentity) && IdentifyStream(stderr, errIdentity) &&
                                       outIdentity == errIdentity);
    }

    void ConnectReports() {
        Exporter.OnReport = [this](const COrigin& origin, const std::string& what, const std::string& line) {
            Log.Report(line);
            if (Database) Database->Reported(origin, what);
        };
        if (Database) Database->OnNote = [this](const std::string& what) { Say(what); };
        Exporter.OnIndexFile = [this](const COrigin& origin, const uint8_t* data, uint64_t length) {
            Log.BeginIndexFile(origin, data, length);
        };
        if (Settings.Carve) Exporter.DropCarvedRepeats();
        Stack.ShadowCopies = Settings.ShadowCopies == "none"   ? EShadowCopies::None
                             : Settings.ShadowCopies == "only" ? EShadowCopies::Only
                                                               : EShadowCopies::All;
    }

    // What the stack hands over: index files to the exporter, reports to the
    // one channel, each layer to the log and the case file.
    CStackHandlers Handlers() {
        CStackHandlers handlers = StackHandlers(Exporter, ImageProgress);
        auto report = handlers.Report;
        handlers.Report = [this, report](const COrigin& where, const std::string& what) {
            Progress.Clear();
            report(where, what);
        };
        auto opened = handlers.LayerOpened;
        handlers.LayerOpened = [this, opened](const CLayer& layer) {
            opened(layer);
            Log.Layer(layer.GetOrigin());
            if (Database) Database->Layer(layer.GetOrigin());
        };
        handlers.IsExcluded = [this](const std::string& path) {
            if (!Output.IsOutput(path) && !LogFile.IsOutput(path)) return false;
            OutputAmongInputs = true;
            return true;
        };
        handlers.OnFileDone = [this] { Progress.Update(Stack.GetFilesFound(), Exporter.GetRecordCount()); };
        handlers.ClaimedFile = [this](const COrigin& origin, const std::string& path) {
            Progress.Clear();
            if (Settings.Log.empty()) return CarveClaimedFile(Exporter, origin, path);
            // Among the log's sources, hashed as the carve reads it.
            CDigestFeed feed({EDigest::Sha256, EDigest::Md5});
            bool whole = CarveClaimedFile(Exporter, origin, path,
                                          [&](const uint8_t* data, size_t length) { feed.Feed(data, length); });
            Log.NamedFile("damaged index file", HashedAsRead(path, feed));
            return whole;
        };
        return handlers;
    }

    // The program's own lines, through the one channel.
    void Say(const std::string& what) { Channel(what); }

    // Every path, then every image; false when anything was skipped.
    bool ExportInputs() {
        bool logged = !Settings.Log.empty();
        bool whole = true;
        ECarve carve = !Settings.Carve ? ECarve::None : Settings.CarveWhat == "all" ? ECarve::All : ECarve::Unallocated;
        for (const std::string& path : Settings.Paths) {
            std::error_code error;
            std::string why;
            CSourceKind kind;
            if (std::filesystem::is_regular_file(path, error)) kind = RecognizeFile(path, why);
            if (kind.IsContainer()) {
                // A container, told by its bytes: searched, and carved as asked.
                whole = ExportContainer(path, false, kind.Kind == ESourceKind::Archive, carve) && whole;
            } else if (Settings.Carve && std::filesystem::is_regular_file(path, error)) {
                // Hashed as the carve reads it: one read of the file.
                std::unique_ptr<CDigestFeed> feed;
                if (logged) feed.reset(new CDigestFeed({EDigest::Sha256, EDigest::Md5}));
                bool carved = ExportCarvedFile(path, Exporter, ImageProgress, [&](const uint8_t* data, size_t length) {
                    if (feed) feed->Feed(data, length);
                });
                whole = carved && whole;
                ImageProgress.Clear();
                if (logged) Log.NamedFile("carved file", HashedAsRead(path, *feed));
            } else {
                whole = ExportSource(path, false, ECarve::None, Stack, Exporter, ImageProgress) && whole;
            }
            ImageProgress.Clear();
        }
        for (const std::string& image : Settings.Images) {
            whole = ExportContainer(image, true, false, carve) && whole;
            ImageProgress.Clear();
        }
        return whole;
    }

    // A container named on the command line, searched and carved as asked.
    // With the log kept, an archive is hashed as a file; an image's media is
    // hashed from the reads the stack makes of it, what they leave out read
    // after, its files with it or apart, and compared with what the
    // acquisition stored.
    bool ExportContainer(const std::string& path, bool asImage, bool archive, ECarve carve) {
        if (Settings.Log.empty()) return ExportSource(path, asImage, carve, Stack, Exporter, ImageProgress);
        if (archive) {
            Log.NamedFile("archive", HashWholeFile(path));
            return ExportSource(path, asImage, carve, Stack, Exporter, ImageProgress);
        }
        std::unique_ptr<CImageHashes> hashes;
        CSourceHashes told;
#if BRINDLEWICK_THREADS
        // The carve beside the search may read its twin of the media before
        // the hashes are made (they then take nothing from it), and goes on
        // after the search; Done comes once it is over.
        std::mutex made;
        CImageHashes* feeds = nullptr;
        told.Opened = [&](CLayer& top, bool rereads) {
            std::unique_ptr<CImageHashes> opened(new CImageHashes(top));
            opened->BeginSearch(rereads);
            std::lock_guard<std::mutex> hold(made);
            hashes = std::move(opened);
            feeds = hashes.get();
        };
        told.Beside = [&](uint64_t mediaSize, uint64_t offset, const uint8_t* data, size_t length) {
            std::lock_guard<std::mutex> hold(made);
            if (feeds) feeds->ObserveBeside(mediaSize, offset, data, length);
        };
#else
        told.Opened = [&](CLayer& top, bool rereads) {
            hashes.reset(new CImageHashes(top));
            hashes->BeginSearch(rereads);
        };
#endif
        told.Searched = [&] { hashes->EndSearch(); };
        told.Done = [&] { hashes->Complete(); };
        bool whole = ExportSource(path, asImage, carve, Stack, Exporter, ImageProgress, &told);
        ImageProgress.Clear();
        std::string mismatch;
        bool agrees = hashes ? Log.DiskImage(path, hashes->Files(), &hashes->Media(), mismatch)
                             : Log.DiskImage(path, {HashWholeFile(path)}, nullptr, mismatch);
        if (!agrees) {
            Exporter.Report(COrigin().With({EStepKind::Image, path}), mismatch);
            whole = false;
        }
        return whole;
    }

    // What a feed made of a file as the run read it.
    static CHashedFile HashedAsRead(const std::string& path, CDigestFeed& feed) {
        CHashedFile file;
        file.Path = path;
        std::error_code error;
        file.Size = std::filesystem::file_size(path, error);
        std::vector<std::string> hex = feed.Finish();
        if (error || feed.Size() != file.Size)
            file.Note = "could not be read whole to hash (" + std::to_string(feed.Size()) + " bytes read)";
        else if (hex.size() != 2 || hex[0].empty() || hex[1].empty())
            file.Note = "the digest library failed";
        file.Hashed = file.Note.empty();
        if (file.Hashed) {
            file.Sha256 = hex[0];
            file.Md5 = hex[1];
        }
        return file;
    }

    // Keeps the output when the run may stand, else discards it; the status.
    int EndOutput(bool whole) {
        int status = whole ? EXIT_ALL_READ : EXIT_SKIPPED;
        if (status == EXIT_ALL_READ && Exporter.GetRecordCount() == 0) {
            // Index files without a single record: an empty result must not look like a clean one.
            Say("no record found in " + std::to_string(Log.IndexFiles()) +
                (Log.IndexFiles() == 1 ? " index file" : " index files"));
            status = EXIT_SKIPPED;
        }
        // Nothing read at all (every path missing, no index file found): an
        // output file would hold only a header, and with --force it would have
        // replaced an earlier result.
        bool foundNothing = Log.IndexFiles() == 0 && Exporter.GetRecordCount() == 0;
        std::string databaseError, outputError;
        bool keep = false;
        if (OutputAmongInputs) {
            Say("the output was found among the inputs; nothing was written");
            status = EXIT_USAGE;
        } else if (foundNothing && !Output.IsStandardOutput() && Output.KeepsTargetOnFailure()) {
            Say(Output.TargetPath() + ": nothing was read, so nothing was written there");
            status = EXIT_SKIPPED;
        } else if (Database && !Database->Close(databaseError)) {
            Say(databaseError);
            status = EXIT_SKIPPED;
        } else if (!Sink.Finish()) {
            std::string where = Output.IsStandardOutput() ? "standard output" : Output.TargetPath();
            Say(where + ": the output could not be written whole (" + Sink.GetError() + ")" +
                (Output.KeepsTargetOnFailure() ? "; nothing was written there" : ""));
            status = EXIT_SKIPPED;
        } else {
            keep = true;
        }
        // The sink writes no more to the stream: it is closed, or removed, next.
        Sink.LetGo();
        if (!keep) {
            Output.Discard();
        } else if (!Output.Commit(outputError)) {
            Say(outputError);
            status = EXIT_SKIPPED;
        }
        return status;
    }

    // The --log document, with the final status; a log that cannot be
    // written makes a clean run's status 1.
    int WriteLog(int status) {
        if (Settings.Log.empty()) return status;
        std::string document = Log.Document(status, Output.IsStandardOutput() ? "-" : Output.TargetPath());
        std::string why;
        bool written = fwrite(document.data(), 1, document.size(), LogFile.Stream()) == document.size();
        if (!written || !LogFile.Commit(why)) {
            Tell("brindlewick-export: --log: " + (why.empty() ? std::string("could not be written") : why));
            LogFile.Discard();
            if (status == EXIT_ALL_READ) status = EXIT_SKIPPED;
        }
        return status;
    }

    CReportChannel& Channel;
    const CSettings& Settings;
    COutputFile& Output;
    COutputFile& LogFile;
    CSqliteWriter* Database;
    COutputSink& Sink;
    CRunLog Log;
    // The copies beside cache records: sizes compared, hashed and extracted as asked.
    CCachedCopyWriter Copies;
    // Every record read is counted for the log, whether or not a filter lets it through.
    CFilteringWriter Filtered;
    CCountingWriter Counting;
    CExporter Exporter;
    bool ProgressOn;
    CProgress Progress;
    CImageProgress ImageProgress;
    CSourceStack Stack;
    bool OutputAmongInputs = false;
};

}  // namespace

// Reads the command line, opens the output, and runs the export (as fls
// reads: parse the arguments, open the handles, do it).
int RunExportProgram(int argc, char** argv) {
    // Before anything is opened: a closed standard stream would otherwise
    // hand its descriptor to the output, and diagnostics would land in it.
    bool outputClosed = OpenClosedStandardStreams();
    // What would go to a closed standard output has nowhere to go: said, and
    // not taken for success.
    auto nowhere = [](const char* what) {
        Tell(std::string("brindlewick-export: standard output is closed: ") + what);
        return EXIT_SKIPPED;
    };
    CSettings settings;
    CLI::App app{"Exports every record of Internet Explorer index files (index.dat): every field, every time."};
    DeclareOptions(app, settings);
    int status = ParseArguments(app, argc, argv, settings);
    if (status == EXIT_ALL_READ && outputClosed) return nowhere("the text asked for could not be written");
    if (status != GO_ON) return status;
    CRunChoices choices;
    if ((status = CheckChoices(settings, choices)) != GO_ON) return status;
    COutputFile output, logFile;
    if ((status = OpenOutputs(settings, output, logFile)) != GO_ON) return status;
    if (output.IsStandardOutput() && outputClosed)
        return nowhere("the records have nowhere to go; nothing was read (give --output FILE)");

    InstallFaultTranslator();
    // Before any thread: the container library's FAT times are local times.
    HoldLocalZoneForRun();
    // The sink hands over large blocks; a stdio buffer in between would only
    // split each into a full buffer and a rest.
    setvbuf(output.Stream(), nullptr, _IONBF, 0);
    COutputSink sink(output.Stream());
    if (output.IsStandardOutput() && IsTerminal(stdout)) sink.EscapeControlBytes();
    CTextEncoder encoder(settings.Raw ? nullptr : &choices.CodePage, settings.Raw);
    CSqliteWriter* database = nullptr;
    CReportChannel channel = SayOnStandardError;
    bool refused = false;
    std::unique_ptr<CRecordWriter> writer =
        MakeWriter(settings, output, sink, encoder, choices.Filter, channel, database, refused);
    if (!writer) return refused ? EXIT_USAGE : EXIT_SKIPPED;
    status = CExportRun(argc, argv, settings, choices, output, logFile, *writer, database, sink, channel).Run();
    writer->KeepSparesUntilExit();
    return status;
}
