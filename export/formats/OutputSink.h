#pragma once
// The one buffered sink every format writes to: bytes gather in a large
// buffer and leave in few large writes, with no flush per line.
#include <cstdio>
#include <string>
#include <string_view>

class COutputSink {
public:
    static constexpr size_t BUFFER_SIZE = 1 << 20;

    explicit COutputSink(FILE* stream);
    ~COutputSink();
    COutputSink(const COutputSink&) = delete;
    COutputSink& operator=(const COutputSink&) = delete;

    // The buffer, to append to; call Commit after appending a whole line.
    std::string& Buffer() { return Pending; }
    void Commit() {
        if (Pending.size() >= BUFFER_SIZE) Drain();
    }
    // Writes what is left; false when any write failed.
    bool Finish();

private:
    void Drain();
    FILE* Stream;
    std::string Pending;
    bool Failed = false;
};
