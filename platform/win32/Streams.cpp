#include "platform/Streams.h"

#include <fcntl.h>
#include <io.h>

void SetBinaryMode(FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

