#pragma once
// What the export needs of its standard streams beyond writing bytes.
#include <cstdio>

// Bytes go out as they are: no line-end translation (a no-op on POSIX).
void SetBinaryMode(FILE* stream);
// IsTerminal (for a progress line on standard error) is the line writer's own.
#include "platform/StandardStreams.h"
