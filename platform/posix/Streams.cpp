#include "platform/Streams.h"

#include <unistd.h>

void SetBinaryMode(FILE*) {}

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) == 1; }
