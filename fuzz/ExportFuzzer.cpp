// Takes the input as an index file and exports it in every format, and the
// same bytes once more as a carved record. The output goes to a sink. Every
// crash, leak, sanitizer report or escaping exception is a finding.
//
// The fault translator is not installed, so that a real processor fault in
// the exporter is a finding rather than a quietly skipped record; reads
// outside the image are refused by the bounded reader without any signal.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/CodePage.h"
#include "export/Exporter.h"
#include "export/formats/Writers.h"

namespace {
FILE* Sink = nullptr;
CCodePage* CodePage = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Sink = fopen("/dev/null", "w");
    if (Sink == nullptr) abort();
    CodePage = new CCodePage();
    if (!CodePage->Open("windows-1252")) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    // A heap copy of exactly the input's size, so that AddressSanitizer sees
    // any byte read past the image's end.
    std::unique_ptr<uint8_t[]> image(new uint8_t[size > 0 ? size : 1]);
    if (size > 0) memcpy(image.get(), data, size);
    COrigin origin;
    origin.Path = "fuzz/History.IE5/MSHist012013031020130317/index.dat";
    COutputSink sink(Sink);
    CTextEncoder encoder(CodePage, false), raw(nullptr, true);
    CCsvWriter csv(sink, raw);
    CJsonLinesWriter jsonl(sink, encoder);
    CBodyfileWriter body(sink, encoder);
    CTimeRange range;
    range.HasSince = size % 3 == 0;
    range.Since = 130000000000000000ULL;  // 2012-12-09
    // The formats' reports are counted, not kept.
    uint64_t reports = 0;
    CReportChannel channel = [&reports](const std::string&) { ++reports; };
    CTimesketchWriter timesketch(sink, encoder, range, channel);
    CExportOptions options;
    options.HasZone = size % 2 == 0;
    options.ZoneMinutes = -300;
    for (CRecordWriter* writer : {static_cast<CRecordWriter*>(&csv), static_cast<CRecordWriter*>(&jsonl),
                                  static_cast<CRecordWriter*>(&body), static_cast<CRecordWriter*>(&timesketch)}) {
        CExporter exporter(*writer, options, Sink);
        writer->Begin();
        exporter.ExportIndexFile(origin, image.get(), size);
        writer->End();
    }
    CExporter carver(csv, options, Sink);
    origin.Carved = true;
    carver.ExportCarvedRecord(origin, 12345, image.get(), size);
    return 0;
}
