#include "platform/Console.h"

#include <cstring>

#include "base/TextEscapes.h"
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

}  // namespace

void WriteText(FILE* stream, const char* text, size_t length) { PutBytes(stream, text, length); }

void WriteNewline(FILE* stream) {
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

namespace {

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

}  // namespace

void WriteLineWithRoom(FILE* stream, char* text, size_t length) {
    if (!WrittenDirectly(stream, text, length, true)) WriteLine(stream, text, length);
}

void WriteLine(FILE* stream, const char* text, size_t length) {
    if (WrittenDirectly(stream, const_cast<char*>(text), length, false)) return;
    if (IsTerminalStream(stream)) {
        std::string escaped = TerminalText(std::string_view(text, length));
        PutRaw(stream, escaped.data(), escaped.size());
    } else {
        PutBytes(stream, text, length);
    }
    WriteNewline(stream);
}

void WriteLine(FILE* stream, const char* text) { WriteLine(stream, text, strlen(text)); }

void WriteWholeLine(FILE* stream, const std::string& text) {
    std::string line = IsTerminalStream(stream) ? TerminalText(text) : text;
    line += '\n';
    PutBytes(stream, line.data(), line.size());
    ClearWriteError();
    Check(stream, fflush(stream) == 0);
}
