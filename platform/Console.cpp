#include "platform/Console.h"

#include <cstring>

void WriteText(FILE* stream, const char* text, size_t length) {
    if (length > 0) fwrite(text, 1, length, stream);
}

void WriteNewline(FILE* stream) {
    fputc('\n', stream);
    fflush(stream);
}

void WriteLine(FILE* stream, const char* text, size_t length) {
    WriteText(stream, text, length);
    WriteNewline(stream);
}

void WriteLine(FILE* stream, const char* text) { WriteLine(stream, text, strlen(text)); }
