#include "Streams.h"

#include <fcntl.h>
#include <io.h>

void SetBinaryMode(FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

bool IsTerminal(FILE* stream) { return _isatty(_fileno(stream)) != 0; }

// An anonymous pipe's buffer is fixed when it is made, by its maker.
void WidenPipe(FILE*, size_t) {}
