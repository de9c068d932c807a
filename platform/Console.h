#pragma once
// The one way a line reaches a standard stream: the text as bytes, a newline,
// then a flush, so that nothing written is lost when a later step fails.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/CString.h"

// Thrown when standard output cannot be written (a full disk, a closed
// stream, a reader gone while SIGPIPE is ignored): the listing cannot be
// complete, so the run ends. A failed write to standard error is not thrown.
struct CWriteFailure {
    std::string Error;  // what went wrong, e.g. "No space left on device"
};

// A line whose stream is a terminal has its control characters written as
// \xNN (each byte below 0x20, 0x7F, and the 8-bit controls 0x80 to 0x9F
// that are no part of other UTF-8: base/TextEscapes.h), so that text from a
// file or a name on a disk cannot drive the terminal; to a pipe or a file
// every byte leaves as it is.
void WriteLine(FILE* stream, const char* text, size_t length);
inline void WriteLine(FILE* stream, const std::string& text) { WriteLine(stream, text.data(), text.size()); }
inline void WriteLine(FILE* stream, const CString& text) { WriteLine(stream, text.Str()); }
void WriteLine(FILE* stream, const char* text);
// As WriteLine, for a text followed by one byte of room that the writer may
// overwrite: a line and its end may then leave in one write from there.
void WriteLineWithRoom(FILE* stream, char* text, size_t length);

// As WriteLine, with the text and its line end in one write where the
// stream has no buffer (standard error): a report line never leaves in two.
void WriteWholeLine(FILE* stream, const std::string& text);

// The program's own text without a line end and without a flush (for output
// made of pieces); a newline inside it ends a line as WriteNewline does.
void WriteText(FILE* stream, const char* text, size_t length);
inline void WriteText(FILE* stream, const std::string& text) { WriteText(stream, text.data(), text.size()); }
// A newline followed by a flush.
void WriteNewline(FILE* stream);

// Where a part of the program writes: a standard stream in the program, a
// recorder in tests. Every line still leaves as text, newline and flush.
class COutput {
public:
    explicit COutput(FILE* stream) : Stream(stream) {}
    virtual ~COutput() = default;
    // Text, a newline, a flush.
    virtual void Line(const char* text, size_t length) { WriteLine(Stream, text, length); }
    // Text without a line end and without a flush.
    virtual void Text(const char* text, size_t length) { WriteText(Stream, text, length); }
    // A newline followed by a flush.
    virtual void Newline() { WriteNewline(Stream); }
    // As Line, for a text followed by one byte of room (WriteLineWithRoom).
    // A recorder that overrides Line overrides this too.
    virtual void LineWithRoom(char* text, size_t length) { WriteLineWithRoom(Stream, text, length); }

    void Line(const std::string& text) { Line(text.data(), text.size()); }
    // A fixed text goes out as it stands, with no string made of it per line.
    void Line(const char* text) { Line(text, strlen(text)); }
    void Text(const std::string& text) { Text(text.data(), text.size()); }

private:
    FILE* Stream;
};
