#include "Streams.h"

void SetBinaryMode(FILE*) {}

