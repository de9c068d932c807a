#include "platform/Streams.h"

#include <fcntl.h>
#include <io.h>

void SetBinaryMode(FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

// An anonymous pipe's buffer is fixed when it is made, by its maker.
void WidenPipe(FILE*, size_t) {}
