#include "platform/Streams.h"

void SetBinaryMode(FILE*) {}

