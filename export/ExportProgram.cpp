#include "export/ExportProgram.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "platform/CodePage.h"
#include "platform/FaultSource.h"
#include "platform/SiblingProgram.h"
#include "platform/Streams.h"
#include "export/Exporter.h"
#include "export/ImageExport.h"
#include "export/RecordFilter.h"
#include "export/TimeText.h"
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

// A progress line on standard error, only when it is a terminal; cleared at the end.
class CProgress {
public:
    explicit CProgress(bool shown) : Shown(shown) {}
    void Update(uint64_t files, uint64_t records) {
        if (!Shown) return;
        fprintf(stderr, "\rfiles found: %llu, records exported: %llu", static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(records));
        fflush(stderr);
        Used = true;
    }
    void Clear() {
        if (Shown && Used) fputs("\r\033[K", stderr);
        Used = false;
    }

private:
    bool Shown;
    bool Used = false;
};

}  // namespace

int RunExportProgram(int argc, char** argv) {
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
    app.add_option("-o,--output", settings.Output, "Write to this file instead of standard output")->type_name("FILE");
    app.add_option("--codepage", settings.CodePage, "Code page of the files' 8-bit text")
        ->capture_default_str()
        ->type_name("NAME");
    app.add_flag("--raw", settings.Raw, "Keep the text's bytes as they are (CSV only)");
    app.add_option("--zone", settings.Zone,
                   "UTC offset of times the file keeps in local time without showing the zone, e.g. +01:00")
        ->type_name("OFFSET");
    app.add_option("--image", settings.Images,
                   "A disk image (raw, split raw, E01, AFF, VMDK, VHD) to search for index files, deleted ones too")
        ->allow_extra_args(false)  // one image an option: the paths after it stay paths
        ->type_name("FILE");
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
    } catch (const CLI::ParseError& error) {
        int status = app.exit(error);
        return status == 0 ? EXIT_ALL_READ : EXIT_USAGE;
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
    FILE* stream = stdout;
    std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, fclose);
    if (sqlite) {
        // The database is written by the library, under a name of its own until it is whole.
    } else if (!settings.Output.empty() && settings.Output != "-") {
        file.reset(fopen(settings.Output.c_str(), "wb"));
        if (!file) {
            fprintf(stderr, "brindlewick-export: %s: cannot be written\n", settings.Output.c_str());
            return EXIT_USAGE;
        }
        stream = file.get();
    } else {
        SetBinaryMode(stdout);
        WidenPipe(stdout, COutputSink::BUFFER_SIZE);
    }

    InstallFaultTranslator();
    COutputSink sink(stream);
    CTextEncoder encoder(settings.Raw ? nullptr : &codePage, settings.Raw);
    std::unique_ptr<CRecordWriter> writer;
    CSqliteWriter* database = nullptr;
    if (sqlite) {
        std::string error;
        std::unique_ptr<CSqliteWriter> made = CSqliteWriter::Create(settings.Output, encoder, filter.Range, stderr, error);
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

    CFilteringWriter filtered(*writer, filter);
    CExporter exporter(filter.IsSet() ? static_cast<CRecordWriter&>(filtered) : *writer, options, stderr);
    if (database) exporter.OnReport = [&](const COrigin& origin, const std::string& what) { database->Reported(origin, what); };
    if (settings.Carve) exporter.DropCarvedRepeats();
    CProgress progress(IsTerminal(stderr));
    CIndexSources sources(
        [&](const COrigin& origin, const uint8_t* data, uint64_t length) {
            return exporter.ExportIndexFile(origin, data, length);
        },
        [&](const COrigin& origin, const std::string& what) {
            progress.Clear();
            exporter.Report(origin, what);
        });
    sources.OnFileDone = [&] { progress.Update(sources.GetFilesFound(), exporter.GetRecordCount()); };

    writer->Begin();
    bool whole = true;
    CImageProgress imageProgress(IsTerminal(stderr));
    for (const std::string& path : settings.Paths) {
        std::error_code error;
        if (settings.Carve && std::filesystem::is_regular_file(path, error)) {
            whole = ExportCarvedFile(path, exporter, imageProgress) && whole;
            imageProgress.Clear();
        } else {
            whole = sources.ExportPath(path) && whole;
        }
    }
    for (const std::string& image : settings.Images) {
        ECarve carve = !settings.Carve ? ECarve::None : settings.CarveWhat == "all" ? ECarve::All : ECarve::Unallocated;
        whole = ExportDiskImage(image, carve, exporter, imageProgress) && whole;
        imageProgress.Clear();
    }
    writer->End();
    progress.Clear();
    if (database) {
        std::string error;
        if (!database->Close(error)) {
            fprintf(stderr, "brindlewick-export: %s\n", error.c_str());
            return EXIT_SKIPPED;
        }
    }
    if (!sink.Finish()) {
        fprintf(stderr, "brindlewick-export: the output could not be written whole\n");
        return EXIT_SKIPPED;
    }
    return whole ? EXIT_ALL_READ : EXIT_SKIPPED;
}
