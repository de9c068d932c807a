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
#include "platform/CodePage.h"
#include "platform/FaultSource.h"
#include "platform/OutputFiles.h"
#include "platform/SiblingProgram.h"
#include "platform/Streams.h"
#include "export/Exporter.h"
#include "export/ImageExport.h"
#include "export/ProgressLine.h"
#include "export/OutputFile.h"
#include "export/RecordFilter.h"
#include "export/RunLog.h"
#include "export/formats/TimeText.h"
#include "export/formats/SqliteWriter.h"
#include "export/formats/Writers.h"
#include "sources/DiskImage.h"
#include "sources/IndexSources.h"

namespace {

// The same program with the disk-image library linked in.
const char IMAGE_PROGRAM_NAME[] = "brindlewick-export-image";

constexpr int EXIT_ALL_READ = 0;
constexpr int EXIT_SKIPPED = 1;
constexpr int EXIT_USAGE = 2;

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
    std::string Log;
    std::string CodePage = "windows-1252";
    bool Raw = false;
    std::string Zone;
    std::vector<std::string> Images;
    bool Carve = false;
    std::string CarveWhat;  // "free" (the default) or "all"
    std::vector<std::string> Users;
    std::vector<std::string> Stores;
    std::string Since;
    std::string Until;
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

private:
    bool Pass(const CExportRecord& record) override {
        Log.CountRecord(record);
        return true;
    }

    CRunLog& Log;
};

}  // namespace

int RunExportProgram(int argc, char** argv) {
    // Before anything is opened: a closed standard stream would otherwise
    // hand its descriptor to the output, and diagnostics would land in it.
    OpenClosedStandardStreams();
    CSettings settings;
    CLI::App app{"Exports every record of Internet Explorer index files (index.dat): every field, every time."};
    app.name("brindlewick-export");
    app.set_version_flag("--version", std::string("brindlewick-export (" BRINDLEWICK_PRODUCT_NAME ") ") +
                                          DottedVersion() + "\n" BRINDLEWICK_COPYRIGHT "\n" BRINDLEWICK_WEB_ADDRESS);
    app.add_option("paths", settings.Paths, "Index files, and folders to search for index.dat files")
        ->type_name("PATH");
    app.add_option("-f,--format", settings.Format, "Output format")
        ->check(CLI::IsMember({"csv", "jsonl", "bodyfile", "timesketch", "sqlite"}))
        ->capture_default_str();
    app.add_option("-o,--output", settings.Output,
                   "Write to this file instead of standard output; it appears only when the run is complete")
        ->type_name("FILE");
    app.add_flag("--force", settings.Force, "Replace the output file (and the --log file) if it exists");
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
                   "one image per --image, repeated for more")
        ->type_name("FILE")
        ->allow_extra_args(false)  // one image an option: the paths after it stay paths
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--carve{free}", settings.CarveWhat,
                 "Also carve records from the free blocks of each image's file systems (--carve=all: from the "
                 "whole image, allocated space too), and from the whole of each file named")
        ->check(CLI::IsMember({"free", "all"}));

    app.add_option("--user", settings.Users, "Only records of this user (the profile's, or the record's own)")
        ->allow_extra_args(false)
        ->type_name("NAME");
    app.add_option("--store", settings.Stores,
                   "Only records of this store: cache, cookies, history, history-daily, history-weekly, download, "
                   "or another store's location prefix (iecompat, ietld, ...)")
        ->allow_extra_args(false)
        ->type_name("KIND");
    app.add_option("--since", settings.Since, "Only records with a time at or after this UTC time (ISO 8601)")
        ->type_name("TIME");
    app.add_option("--until", settings.Until, "Only records with a time at or before this UTC time (ISO 8601)")
        ->type_name("TIME");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& error) {
        return app.exit(error);
    } catch (const CLI::CallForVersion& error) {
        return app.exit(error);
    } catch (const CLI::ParseError& error) {
        fprintf(stderr, "brindlewick-export: %s%s\nRun with --help for more information.\n", error.what(),
                ClosestOptionHint(app, argc, argv).c_str());
        return EXIT_USAGE;
    }

    settings.Carve = !settings.CarveWhat.empty();
    if (settings.Paths.empty() && settings.Images.empty()) {
        fprintf(stderr, "brindlewick-export: name index files, folders or --image FILE\nRun with --help for more information.\n");
        return EXIT_USAGE;
    }
    if ((!settings.Images.empty() || settings.Carve) && !ImageSourcesAvailable()) {
        // The program that links the disk-image library takes the run over.
        RunSiblingProgram(IMAGE_PROGRAM_NAME, argv);
        fprintf(stderr, "brindlewick-export: --image and --carve are not available in this build (no disk-image library for it)\n");
        return EXIT_USAGE;
    }

    CExportOptions options;
    if (!settings.Zone.empty() && !ParseZoneOffset(settings.Zone, options.ZoneMinutes)) {
        fprintf(stderr, "brindlewick-export: --zone: not an offset such as +01:00, -05:30 or UTC: %s\n",
                settings.Zone.c_str());
        return EXIT_USAGE;
    }
    options.HasZone = !settings.Zone.empty();
    CRecordFilter filter;
    std::string filterError;
    if (!filter.Set(settings.Users, settings.Stores, settings.Since, settings.Until, filterError)) {
        fprintf(stderr, "brindlewick-export: %s\n", filterError.c_str());
        return EXIT_USAGE;
    }
    if (settings.Raw && settings.Format != "csv") {
        fprintf(stderr, "brindlewick-export: --raw applies to CSV only\n");
        return EXIT_USAGE;
    }
    CCodePage codePage;
    if (!settings.Raw && !codePage.Open(settings.CodePage)) {
        fprintf(stderr, "brindlewick-export: --codepage: this system has no converter for %s\n",
                settings.CodePage.c_str());
        return EXIT_USAGE;
    }

    bool sqlite = settings.Format == "sqlite";
    if (sqlite && (settings.Output.empty() || settings.Output == "-")) {
        fprintf(stderr, "brindlewick-export: --format sqlite writes a file: give --output FILE\n");
        return EXIT_USAGE;
    }
    // Every input is looked at before any output exists, and none may be it.
    std::vector<std::string> inputs = settings.Paths;
    inputs.insert(inputs.end(), settings.Images.begin(), settings.Images.end());
    COutputFile output, logFile;
    std::string outputError;
    bool logged = !settings.Log.empty();
    if (logged && (settings.Log == "-" || settings.Log == settings.Output)) {
        fprintf(stderr, "brindlewick-export: --log: needs a file of its own, not the output\n");
        return EXIT_USAGE;
    }
    if (!output.Check(settings.Output, settings.Force, inputs, outputError) ||
        (logged && !logFile.Check(settings.Log, settings.Force, inputs, outputError)) ||
        !output.Open(outputError) || (logged && !logFile.Open(outputError))) {
        fprintf(stderr, "brindlewick-export: %s\n", outputError.c_str());
        return EXIT_USAGE;
    }
    FILE* stream = output.Stream();
    if (output.IsStandardOutput()) {
        SetBinaryMode(stdout);
        WidenPipe(stdout, COutputSink::BUFFER_SIZE);
    }

    InstallFaultTranslator();
    COutputSink sink(stream);
    if (output.IsStandardOutput() && IsTerminal(stdout)) sink.EscapeControlBytes();
    CTextEncoder encoder(settings.Raw ? nullptr : &codePage, settings.Raw);
    std::unique_ptr<CRecordWriter> writer;
    CSqliteWriter* database = nullptr;
    if (sqlite) {
        std::string error;
        // The library writes the output's temporary file, named only when the run is complete.
        if (output.TemporaryPath().empty()) {
            fprintf(stderr, "brindlewick-export: %s: --format sqlite writes a file, not a device\n",
                    output.TargetPath().c_str());
            return EXIT_USAGE;
        }
        std::unique_ptr<CSqliteWriter> made =
            CSqliteWriter::Create(output.TemporaryPath(), output.TargetPath(), encoder, filter.Range, stderr, error);
        if (!made) {
            fprintf(stderr, "brindlewick-export: %s\n", error.c_str());
            return EXIT_USAGE;
        }
        database = made.get();
        writer = std::move(made);
    } else if (settings.Format == "jsonl")
        writer.reset(new CJsonLinesWriter(sink, encoder));
    else if (settings.Format == "timesketch")
        writer.reset(new CTimesketchWriter(sink, encoder, filter.Range, stderr));
    else if (settings.Format == "bodyfile")
        writer.reset(new CBodyfileWriter(sink, encoder));
    else
        writer.reset(new CCsvWriter(sink, encoder));

    CRunLog log(argc, argv, DottedVersion(), logged);
    // Every record read is counted for the log, whether or not a filter lets it through.
    CFilteringWriter filtered(*writer, filter);
    CCountingWriter counting(filter.IsSet() ? static_cast<CRecordWriter&>(filtered) : *writer, log);
    CExporter exporter(counting, options, stderr);
    exporter.OnReport = [&](const COrigin& origin, const std::string& what, const std::string& line) {
        log.Report(line);
        if (database) database->Reported(origin, what);
    };
    exporter.OnIndexFile = [&](const COrigin& origin, const uint8_t* data, uint64_t length) {
        log.BeginIndexFile(origin, data, length);
    };
    if (settings.Carve) exporter.DropCarvedRepeats();
    // The program's own lines, logged as the others are.
    auto say = [&](const std::string& what) {
        std::string line = "brindlewick-export: " + what;
        log.Report(line);
        fprintf(stderr, "%s\n", line.c_str());
    };
    // A progress line only on a terminal, and not on the one the records go to.
    CFileIdentity outIdentity, errIdentity;
    bool progressShown = IsTerminal(stderr) && !(IsTerminal(stdout) && output.IsStandardOutput() &&
                                                 IdentifyStream(stdout, outIdentity) &&
                                                 IdentifyStream(stderr, errIdentity) && outIdentity == errIdentity);
    CProgress progress(progressShown);
    CIndexSources sources(
        [&](const COrigin& origin, const uint8_t* data, uint64_t length) {
            return exporter.ExportIndexFile(origin, data, length);
        },
        [&](const COrigin& origin, const std::string& what) {
            progress.Clear();
            exporter.Report(origin, what);
        });
    bool outputAmongInputs = false;
    sources.IsExcluded = [&](const std::string& path) {
        if (!output.IsOutput(path) && !logFile.IsOutput(path)) return false;
        outputAmongInputs = true;
        return true;
    };
    sources.OnFileDone = [&] { progress.Update(sources.GetFilesFound(), exporter.GetRecordCount()); };

    counting.Begin();
    bool whole = true;
    CImageProgress imageProgress(progressShown);
    imageProgress.OnReport = [&](const std::string& line) { log.Report(line); };
    for (const std::string& path : settings.Paths) {
        std::error_code error;
        if (settings.Carve && std::filesystem::is_regular_file(path, error)) {
            if (logged) log.NamedFile("carved file", path, true);
            whole = ExportCarvedFile(path, exporter, imageProgress) && whole;
            imageProgress.Clear();
        } else {
            whole = sources.ExportPath(path) && whole;
        }
    }
    for (const std::string& image : settings.Images) {
        if (logged) log.NamedFile("disk image", image, true);
        ECarve carve = !settings.Carve ? ECarve::None : settings.CarveWhat == "all" ? ECarve::All : ECarve::Unallocated;
        whole = ExportDiskImage(image, carve, exporter, imageProgress) && whole;
        imageProgress.Clear();
    }
    counting.End();
    progress.Clear();
    int status = whole ? EXIT_ALL_READ : EXIT_SKIPPED;
    if (status == EXIT_ALL_READ && exporter.GetRecordCount() == 0) {
        // Index files without a single record: an empty result must not look like a clean one.
        say("no record found in " + std::to_string(log.IndexFiles()) +
            (log.IndexFiles() == 1 ? " index file" : " index files"));
        status = EXIT_SKIPPED;
    }
    // Nothing read at all (every path missing, no index file found): an
    // output file would hold only a header, and with --force it would have
    // replaced an earlier result.
    bool foundNothing = log.IndexFiles() == 0 && exporter.GetRecordCount() == 0;
    std::string databaseError;
    bool keep = false;
    if (outputAmongInputs) {
        say("the output was found among the inputs; nothing was written");
        status = EXIT_USAGE;
    } else if (foundNothing && !output.IsStandardOutput() && output.KeepsTargetOnFailure()) {
        say(output.TargetPath() + ": nothing was read, so nothing was written there");
        status = EXIT_SKIPPED;
    } else if (database && !database->Close(databaseError)) {
        say(databaseError);
        status = EXIT_SKIPPED;
    } else if (!sink.Finish()) {
        std::string where = output.IsStandardOutput() ? "standard output" : output.TargetPath();
        say(where + ": the output could not be written whole (" + sink.GetError() + ")" +
            (output.KeepsTargetOnFailure() ? "; nothing was written there" : ""));
        status = EXIT_SKIPPED;
    } else {
        keep = true;
    }
    // The sink writes no more to the stream: it is closed, or removed, next.
    sink.LetGo();
    if (!keep) {
        output.Discard();
    } else if (!output.Commit(outputError)) {
        say(outputError);
        status = EXIT_SKIPPED;
    }
    if (logged) {
        std::string document = log.Document(status, output.IsStandardOutput() ? "-" : output.TargetPath());
        std::string why;
        bool written = fwrite(document.data(), 1, document.size(), logFile.Stream()) == document.size();
        if (!written || !logFile.Commit(why)) {
            fprintf(stderr, "brindlewick-export: --log: %s\n", why.empty() ? "could not be written" : why.c_str());
            logFile.Discard();
            if (status == EXIT_ALL_READ) status = EXIT_SKIPPED;
        }
    }
    // A person at a terminal hears how the run went; a script reads the status.
    if (IsTerminal(stderr)) fprintf(stderr, "brindlewick-export: %s\n", log.Summary().c_str());
    return status;
}
