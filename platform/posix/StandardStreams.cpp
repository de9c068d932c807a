#include "platform/StandardStreams.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

void PrepareStandardStreams() {}

bool IsTerminal(FILE* stream) {
    int descriptor = fileno(stream);
    return descriptor >= 0 && isatty(descriptor) == 1;
}

void ClearWriteError() { errno = 0; }

std::string DescribeFailedWrite() { return strerror(errno); }

const char* LineEndOf(FILE*) { return "\n"; }
