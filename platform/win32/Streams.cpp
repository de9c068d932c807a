#include "platform/Streams.h"

#include <fcntl.h>
#include <io.h>

void SetBinaryMode(FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

bool IsTerminal(FILE* stream) { return _isatty(_fileno(stream)) != 0; }
