#pragma once
// The one way a line reaches a standard stream: the text as bytes, a newline,
// then a flush, so that nothing written is lost when a later step fails.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/CString.h"

void WriteLine(FILE* stream, const char* text, size_t length);
inline void WriteLine(FILE* stream, const std::string& text) { WriteLine(stream, text.data(), text.size()); }
inline void WriteLine(FILE* stream, const CString& text) { WriteLine(stream, text.Str()); }
void WriteLine(FILE* stream, const char* text);

// Text without a line end and without a flush (for output made of pieces).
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

    void Line(const std::string& text) { Line(text.data(), text.size()); }
    // A fixed text goes out as it stands, with no string made of it per line.
    void Line(const char* text) { Line(text, strlen(text)); }
    void Text(const std::string& text) { Text(text.data(), text.size()); }

private:
    FILE* Stream;
};
