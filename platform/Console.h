#pragma once
// The one way a line reaches a standard stream: the text as bytes, a newline,
// then a flush, so that nothing written is lost when a later step fails.
#include <cstddef>
#include <cstdio>
#include <string>

#include "CString.h"

void WriteLine(FILE* stream, const char* text, size_t length);
inline void WriteLine(FILE* stream, const std::string& text) { WriteLine(stream, text.data(), text.size()); }
inline void WriteLine(FILE* stream, const CString& text) { WriteLine(stream, text.Str()); }
void WriteLine(FILE* stream, const char* text);

// Text without a line end and without a flush (for output made of pieces).
void WriteText(FILE* stream, const char* text, size_t length);
inline void WriteText(FILE* stream, const std::string& text) { WriteText(stream, text.data(), text.size()); }
// A newline followed by a flush.
void WriteNewline(FILE* stream);
