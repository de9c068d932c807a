#pragma once
// What the export needs of its standard streams beyond writing bytes.
#include <cstddef>
#include <cstdio>

// Bytes go out as they are: no line-end translation (a no-op on POSIX).
void SetBinaryMode(FILE* stream);
// IsTerminal (for a progress line on standard error) is the line writer's own.
#include "platform/StandardStreams.h"
// When the stream is a pipe, asks for a large pipe buffer, so that the
// writer hands over a whole output buffer at once and the reader drains it
// while the next one fills. Only a hint: nothing depends on it being taken.
void WidenPipe(FILE* stream, size_t bytes);
