#pragma once
// Between Console.cpp and LinesAhead.cpp: the write calls of Console.h as
// values, so that a call can be queued on one thread and made on another.
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ConsoleCalls {

enum class ECall : uint8_t { Line, LineWithRoom, WholeLine, Text, Newline };

// Where calls to standard output and standard error go instead of being made:
// Take queues one (text[length] is room for LineWithRoom, as the caller's).
class CTaker {
public:
    virtual void Take(ECall call, FILE* stream, const char* text, size_t length) = 0;

protected:
    ~CTaker() = default;
};

// Set while lines go ahead, nullptr otherwise.
void Divert(CTaker* taker);

// Makes the call now, as Console.h's functions do when nothing diverts them;
// throws CWriteFailure as they do. For LineWithRoom, text[length] is room.
void Make(ECall call, FILE* stream, char* text, size_t length);

}  // namespace ConsoleCalls
