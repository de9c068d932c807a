#include "platform/MemoryHints.h"

// Large pages need a privilege that an ordinary user lacks; nothing to hint.
void HintWholeBlockUse(void*, size_t) {}
