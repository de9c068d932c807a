// Lines written on a thread of their own: standard output and standard error
// leave in the order they were written, every byte of them, and the first
// failed write to standard output ends what is written there.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/Console.h"
#include "platform/LinesAhead.h"
#include "platform/Threads.h"
#include "tests/fixtures/TestSupport.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#if !defined(_WIN32)

// What the child's writes should give, both streams into one file: lines of
// many batches, reports between them, lines longer than a batch, and lines
// made of pieces.
std::string WriteMixed(bool write) {
    std::string want;
    auto out = [&](const std::string& text) {
        if (write) WriteLine(stdout, text);
        want += text + "\n";
    };
    auto err = [&](const std::string& text) {
        if (write) WriteLine(stderr, text);
        want += text + "\n";
    };
    for (int i = 0; i < 20000; ++i) {
        out("line " + std::to_string(i) + " " + std::string(static_cast<size_t>(i % 97), 'x'));
        if (i % 333 == 5) err("report " + std::to_string(i));
        if (i % 5000 == 17) out(std::string(300000, static_cast<char>('a' + i % 26)));
        if (i % 7001 == 3) {
            if (write) WriteWholeLine(stderr, std::string(200000, 'e'));
            want += std::string(200000, 'e') + "\n";
        }
        if (i % 1234 == 9) {
            if (write) {
                WriteText(stdout, "piece one, ", 11);
                WriteText(stdout, "piece two", 9);
                WriteNewline(stdout);
            }
            want += "piece one, piece two\n";
        }
    }
    return want;
}

// Runs body in a child with standard output and standard error as given;
// returns the child's exit status (the body's, or 100 + a signal).
template <typename Body>
int InChild(int outDescriptor, int errDescriptor, Body body) {
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child == 0) {
        dup2(outDescriptor, 1);
        dup2(errDescriptor, 2);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

std::string ReadAll(const std::string& path) {
    std::string text;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return text;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    fclose(file);
    return text;
}

TEST(LinesAhead, BothStreamsLeaveInTheOrderTheyWereWritten) {
    if (UsableProcessorCount() < 2) GTEST_SKIP() << "one processor: the lines never go ahead";
    CTempFile file(std::vector<uint8_t>{});
    int both = open(file.Path().c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(both, 0);
    int status = InChild(both, both, [] {
        try {
            CLinesAhead ahead;
            if (!ahead.Running()) return 2;
            WriteMixed(true);
            ahead.Finish();
            return ahead.Running() ? 3 : 0;
        } catch (...) {
            return 4;
        }
    });
    close(both);
    ASSERT_EQ(status, 0);
    const std::string got = ReadAll(file.Path());
    const std::string want = WriteMixed(false);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the same length, other bytes";
}

TEST(LinesAhead, NothingIsWrittenAfterTheFirstFailedWriteToStandardOutput) {
    if (UsableProcessorCount() < 2) GTEST_SKIP() << "one processor: the lines never go ahead";
    CTempFile errors(std::vector<uint8_t>{});
    int err = open(errors.Path().c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(err, 0);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);  // no reader: each write to the pipe fails
    int status = InChild(ends[1], err, [] {
        signal(SIGPIPE, SIG_IGN);
        CLinesAhead ahead;
        if (!ahead.Running()) return 2;
        try {
            WriteLine(stderr, "before");
            WriteLine(stdout, "the line that fails");
            WriteLine(stderr, "after");
            for (int i = 0; i < 100000; ++i) {
                WriteLine(stdout, "more " + std::to_string(i));
                WriteLine(stderr, "more reports");
            }
            ahead.Finish();
        } catch (const CWriteFailure& failure) {
            if (failure.Error != "Broken pipe") return 5;
            // The failure stays known when the rest is finished.
            return ahead.FinishQuietly() ? 6 : 0;
        }
        return 7;  // the failure was never told
    });
    close(ends[1]);
    close(err);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadAll(errors.Path()), "before\n");
}

#endif

}  // namespace
