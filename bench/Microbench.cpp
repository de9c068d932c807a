// Micro-benchmarks of the work done once per listed record: decoding the URL,
// expanding the entry template, formatting the entry time, and one whole walk
// of an in-memory image. Run: build-bench/bench/bw-microbench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/CString.h"
#include "tests/fixtures/IndexImageBuilder.h"
#include "index/IndexWalker.h"
#include "listing/IndexLister.h"
#include "listing/EntryText.h"
#include "res/resource.h"

namespace {

// A URL as the cache holds them: a few escapes among plain characters.
const char TYPICAL_URL[] =
    "http://www.example.com/news/world%20cup/2014%2F06/match_report_a3f29c01.htm?id=48213&lang=en";

// The entry template of the string table, so the benchmark expands what the
// listing expands.
const CString& EntryTemplate() {
    static const CString text = CString::FromResource(IDS_ENTRY_TEMPLATE);
    return text;
}

void BM_DecodeUrl(benchmark::State& state) {
    for (auto _ : state) {
        std::string decoded = DecodeUrl(TYPICAL_URL);
        benchmark::DoNotOptimize(decoded.data());
    }
}
BENCHMARK(BM_DecodeUrl);

void BM_FormatInserts(benchmark::State& state) {
    const CString time("06/14/2014 21:03:17");
    const CString directory("Q7ZK2M4P");
    const std::string url = DecodeUrl(TYPICAL_URL);
    const char fileName[] = "match_report_a3f29c01[1].htm";
    const char headers[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5120";
    CString line;
    for (auto _ : state) {
        FormatInserts(line, EntryTemplate(), {time, 3, directory, fileName, url.c_str(), headers});
        benchmark::DoNotOptimize(line.GetString());
    }
}
BENCHMARK(BM_FormatInserts);

void BM_FormatListingTime(benchmark::State& state) {
    // A different time each iteration, spread over years, as the records are.
    uint64_t time = FileTimeOf(2012, 3, 25, 1, 30, 0);
    for (auto _ : state) {
        CString text = FormatListingTime(time);
        benchmark::DoNotOptimize(text.GetString());
        time += 7919ull * 10000000ull;
    }
}
BENCHMARK(BM_FormatListingTime);

// An image of `count` records shaped like a browser's: mostly URL records
// over eight directories, some redirects and LEAK records, a HASH table.
std::vector<uint8_t> MakeImage(int count) {
    CIndexImageBuilder builder;
    builder.Directories({"Q7ZK2M4P", "0B3XH1TR", "LM9V8D2C", "Z6T0PQW3", "A1B2C3D4", "K9J8H7G6", "R5S4T3U2",
                         "W1X2Y3Z4"});
    builder.Hash(32);
    for (int i = 0; i < count; ++i) {
        CUrlFields fields;
        fields.Url = "http://www.example.com/news/world%20cup/item_" + std::to_string(i) + ".htm?id=" +
                     std::to_string(i * 7);
        fields.FileName = "item_" + std::to_string(i) + "[1].htm";
        fields.Headers = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                         std::to_string(1000 + i) + "\r\n\r\n~U:alice\r\n";
        fields.EntryTime = FileTimeOf(2009 + i % 7, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 60);
        fields.DirectoryIndex = static_cast<uint8_t>(i % 8);
        if (i % 20 == 7) {
            builder.Redirect("http://go.example.com/fwlink/?LinkId=" + std::to_string(i));
        }
        if (i % 20 == 13)
            builder.Leak(fields);
        else
            builder.Url(fields);
    }
    return builder.Build();
}

// Sends standard output to /dev/null while it lives and then back, so that
// the walk's lines are still written and flushed one by one but the report
// of the benchmarks, which also goes to standard output, is kept.
class CStdoutToNull {
public:
    CStdoutToNull() {
        std::fflush(stdout);
        Saved = dup(STDOUT_FILENO);
        int sink = open("/dev/null", O_WRONLY);
        Ok = Saved >= 0 && sink >= 0 && dup2(sink, STDOUT_FILENO) >= 0;
        if (sink >= 0) close(sink);
    }
    ~CStdoutToNull() {
        std::fflush(stdout);
        if (Saved >= 0) {
            dup2(Saved, STDOUT_FILENO);
            close(Saved);
        }
    }
    bool Ok = false;

private:
    int Saved = -1;
};

void BM_WalkImage(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    const std::vector<uint8_t> image = MakeImage(records);
    CStdoutToNull sink;
    if (!sink.Ok) {
        state.SkipWithError("cannot send standard output to /dev/null");
        return;
    }
    COutput out(stdout);
    for (auto _ : state) {
        CIndexLister lister(out);
        lister.TypeMask = 0x7f;
        lister.WalkMemory(image.data(), static_cast<uint32_t>(image.size()));
        lister.EndWalk();
    }
    state.SetItemsProcessed(state.iterations() * records);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_WalkImage)->Arg(4000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
