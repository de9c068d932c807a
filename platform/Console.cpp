#include "platform/Console.h"

#include <atomic>
#include <cstring>

#include "base/TextEscapes.h"
#include "platform/ConsoleCalls.h"
#include "platform/StandardStreams.h"

namespace {

// A failed write to standard output ends the run; one to standard error
// cannot be reported anywhere, and the listing goes on.
void Check(FILE* stream, bool written) {
    if (!written && stream == stdout) throw CWriteFailure{DescribeFailedWrite()};
}

// Asked once for each standard stream: a line costs no system call for it.
bool IsTerminalStream(FILE* stream) {
    static int outIsTerminal = -1;
    static int errIsTerminal = -1;
    int* known = stream == stdout ? &outIsTerminal : stream == stderr ? &errIsTerminal : nullptr;
    if (known == nullptr) return IsTerminal(stream);
    if (*known < 0) *known = IsTerminal(stream) ? 1 : 0;
    return *known == 1;
}

void PutRaw(FILE* stream, const char* bytes, size_t length) {
    if (length == 0) return;
    ClearWriteError();
    Check(stream, fwrite(bytes, 1, length, stream) == length);
}

// Where the program writes its own line ends, a newline inside the text
// leaves as that line end, as the runtime's text mode would write it.
void PutBytes(FILE* stream, const char* text, size_t length) {
    const char* lineEnd = LineEndOf(stream);
    if (lineEnd[0] == '\n' && lineEnd[1] == '\0') {
        PutRaw(stream, text, length);
        return;
    }
    const char* end = text + length;
    while (text < end) {
        const char* newline = static_cast<const char*>(memchr(text, '\n', static_cast<size_t>(end - text)));
        if (newline == nullptr) newline = end;
        PutRaw(stream, text, static_cast<size_t>(newline - text));
        if (newline == end) break;
        PutRaw(stream, lineEnd, strlen(lineEnd));
        text = newline + 1;
    }
}

void MakeNewline(FILE* stream) {
    const char* lineEnd = LineEndOf(stream);
    if (lineEnd[1] == '\0') {
        // One byte, as on POSIX: the cheaper call, once per line.
        ClearWriteError();
        Check(stream, fputc(lineEnd[0], stream) != EOF);
    } else {
        PutRaw(stream, lineEnd, strlen(lineEnd));
    }
    ClearWriteError();
    Check(stream, fflush(stream) == 0);
}

// A line to a pipe or a file leaves in one call from the caller's memory
// where the system allows, with no copy into the stream; false when it is
// left to the stream.
bool WrittenDirectly(FILE* stream, char* text, size_t length, bool room) {
    if (IsTerminalStream(stream)) return false;
    ClearWriteError();
    int direct = WriteLineDirectly(stream, text, length, room);
    if (direct < 0) return false;
    Check(stream, direct == 1);
    return true;
}

void MakeLine(FILE* stream, const char* text, size_t length) {
    if (WrittenDirectly(stream, const_cast<char*>(text), length, false)) return;
    if (IsTerminalStream(stream)) {
        std::string escaped = TerminalText(std::string_view(text, length));
        PutRaw(stream, escaped.data(), escaped.size());
    } else {
        PutBytes(stream, text, length);
    }
    MakeNewline(stream);
}

void MakeLineWithRoom(FILE* stream, char* text, size_t length) {
    if (!WrittenDirectly(stream, text, length, true)) MakeLine(stream, text, length);
}

void MakeWholeLine(FILE* stream, const char* text, size_t length) {
    std::string_view whole(text, length);
    std::string line = IsTerminalStream(stream) ? TerminalText(whole) : std::string(whole);
    line += '\n';
    PutBytes(stream, line.data(), line.size());
    ClearWriteError();
    Check(stream, fflush(stream) == 0);
}

// Set and cleared by a CLinesAhead on the thread that lists, and no other
// thread writes while it is set: a relaxed load for each write is enough.
std::atomic<ConsoleCalls::CTaker*> Diverted{nullptr};

// The call made now, or queued when lines go ahead.
void Call(ConsoleCalls::ECall call, FILE* stream, char* text, size_t length) {
    ConsoleCalls::CTaker* taker = Diverted.load(std::memory_order_relaxed);
    if (taker != nullptr && (stream == stdout || stream == stderr))
        taker->Take(call, stream, text, length);
    else
        ConsoleCalls::Make(call, stream, text, length);
}

}  // namespace

void ConsoleCalls::Divert(CTaker* taker) { Diverted.store(taker, std::memory_order_relaxed); }

void ConsoleCalls::Make(ECall call, FILE* stream, char* text, size_t length) {
    switch (call) {
    case ECall::Line: MakeLine(stream, text, length); break;
    case ECall::LineWithRoom: MakeLineWithRoom(stream, text, length); break;
    case ECall::WholeLine: MakeWholeLine(stream, text, length); break;
    case ECall::Text: PutBytes(stream, text, length); break;
    case ECall::Newline: MakeNewline(stream); break;
    }
}

void WriteText(FILE* stream, const char* text, size_t length) {
    Call(ConsoleCalls::ECall::Text, stream, const_cast<char*>(text), length);
}

void WriteNewline(FILE* stream) { Call(ConsoleCalls::ECall::Newline, stream, nullptr, 0); }

void WriteLineWithRoom(FILE* stream, char* text, size_t length) {
    Call(ConsoleCalls::ECall::LineWithRoom, stream, text, length);
}

void WriteLine(FILE* stream, const char* text, size_t length) {
    Call(ConsoleCalls::ECall::Line, stream, const_cast<char*>(text), length);
}

void WriteLine(FILE* stream, const char* text) { WriteLine(stream, text, strlen(text)); }

void WriteWholeLine(FILE* stream, const std::string& text) {
    Call(ConsoleCalls::ECall::WholeLine, stream, const_cast<char*>(text.data()), text.size());
}
