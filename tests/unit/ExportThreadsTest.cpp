#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "export/formats/ExportThreads.h"
#include "export/formats/OutputSink.h"
#include "tests/fixtures/TestSupport.h"

#if BRINDLEWICK_EXPORT_THREADS
#include <atomic>
#include <memory>
#include <sched.h>
#endif

namespace {

TEST(ExportThreadsTest, SomeProcessorIsUsable) { EXPECT_GE(UsableProcessorCount(), 1u); }

// Enough bytes for several of the sink's buffers, each line telling its place.
TEST(ExportThreadsTest, TheSinkWritesEveryByteInOrder) {
    FILE* stream = OpenTempStream();
    ASSERT_NE(stream, nullptr);
    std::string expected;
    {
        COutputSink sink(stream);
        for (int i = 0; i < 200000; ++i) {
            std::string line = "line " + std::to_string(i) + " of the sink's test\n";
            expected += line;
            sink.Append(line);
            sink.Commit();
        }
        ASSERT_TRUE(sink.Finish());
    }
    ASSERT_GT(expected.size(), 3 * COutputSink::BUFFER_SIZE);
    rewind(stream);
    std::string written(expected.size() + 1, '\0');
    written.resize(fread(&written[0], 1, written.size(), stream));
    fclose(stream);
    EXPECT_TRUE(written == expected) << written.size() << " bytes written, " << expected.size() << " expected";
}

#if BRINDLEWICK_EXPORT_THREADS

// Every piece of every job runs once, whatever the threads and pieces.
TEST(ExportThreadsTest, EveryPieceRunsOnce) {
    struct CCase {
        unsigned Threads;
        size_t Pieces;
    };
    for (CCase c : {CCase{1, 1}, CCase{1, 40}, CCase{3, 1}, CCase{3, 1000}, CCase{7, 5}, CCase{7, 3000}}) {
        SCOPED_TRACE(std::to_string(c.Threads) + " threads, " + std::to_string(c.Pieces) + " pieces");
        CWorkerPool pool(c.Threads);
        EXPECT_EQ(pool.GetThreadCount(), c.Threads);
        // Several jobs in flight at once, waited for in the reverse order.
        constexpr size_t JOBS = 4;
        std::vector<std::unique_ptr<std::atomic<int>[]>> runs;
        CWorkerPool::CJob jobs[JOBS];
        for (size_t j = 0; j < JOBS; ++j) {
            runs.emplace_back(new std::atomic<int>[c.Pieces]);
            for (size_t i = 0; i < c.Pieces; ++i) runs[j][i] = 0;
            std::atomic<int>* counts = runs[j].get();
            jobs[j].Run = [counts](size_t piece) { counts[piece].fetch_add(1); };
            pool.Start(jobs[j], c.Pieces);
        }
        for (size_t j = JOBS; j-- > 0;) pool.Wait(jobs[j]);
        for (size_t j = 0; j < JOBS; ++j)
            for (size_t i = 0; i < c.Pieces; ++i) ASSERT_EQ(runs[j][i].load(), 1) << "job " << j << ", piece " << i;
        // A job may start again once it was waited for.
        for (size_t i = 0; i < c.Pieces; ++i) runs[0][i] = 0;
        pool.Start(jobs[0], c.Pieces);
        pool.Wait(jobs[0]);
        for (size_t i = 0; i < c.Pieces; ++i) ASSERT_EQ(runs[0][i].load(), 1);
    }
}

// The caller of Wait runs its job's pieces itself when every thread is busy
// elsewhere: a caller that only slept would wait here for ever.
TEST(ExportThreadsTest, WaitRunsTheJobWhileEveryThreadIsBusy) {
    constexpr unsigned THREADS = 2;
    CWorkerPool pool(THREADS);
    std::atomic<unsigned> holding{0};
    std::atomic<bool> release{false};
    CWorkerPool::CJob busy;
    busy.Run = [&](size_t) {
        holding.fetch_add(1);
        while (!release.load()) sched_yield();
    };
    pool.Start(busy, THREADS);
    while (holding.load() < THREADS) sched_yield();
    std::atomic<int> ran{0};
    CWorkerPool::CJob mine;
    mine.Run = [&](size_t) { ran.fetch_add(1); };
    pool.Start(mine, 10);
    pool.Wait(mine);
    EXPECT_EQ(ran.load(), 10);
    release = true;
    pool.Wait(busy);
}

// The caller of Help runs the pieces of later jobs while its own runs on a
// thread, and returns once its own is done: here its job ends only after
// the later one, which no thread but the caller's is free to run. Each
// thread of a pool tells its place in it, any other thread 0.
TEST(ExportThreadsTest, HelpRunsLaterJobsWhileItsOwnRuns) {
    CWorkerPool pool(1);
    std::atomic<bool> started{false}, release{false};
    std::atomic<unsigned> firstPlace{99};
    CWorkerPool::CJob first;
    first.Run = [&](size_t) {
        firstPlace = CWorkerPool::ThisThread();
        started = true;
        while (!release.load()) sched_yield();
    };
    pool.Start(first, 1);
    while (!started.load()) sched_yield();
    constexpr size_t PIECES = 5;
    std::atomic<size_t> ran{0};
    std::vector<unsigned> places(PIECES, 99);
    CWorkerPool::CJob later;
    later.Run = [&](size_t piece) {
        places[piece] = CWorkerPool::ThisThread();
        if (ran.fetch_add(1) + 1 == PIECES) release = true;
    };
    pool.Start(later, PIECES);
    pool.Help(first);
    EXPECT_EQ(ran.load(), PIECES);
    EXPECT_EQ(firstPlace.load(), 1u);
    for (unsigned place : places) EXPECT_EQ(place, 0u);
    pool.Wait(later);
    EXPECT_EQ(CWorkerPool::ThisThread(), 0u);
}

// The processors the process may run on, not those the machine has.
TEST(ExportThreadsTest, ProcessorsFollowTheAffinityMask) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(UsableProcessorCount(), static_cast<unsigned>(CPU_COUNT(&all)));
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
    for (size_t count : {size_t(1), size_t(2)}) {
        if (allowed.size() < count) continue;
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        for (size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &narrow);
        ASSERT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
        EXPECT_EQ(UsableProcessorCount(), count);
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    }
}

#endif

}  // namespace
