#include "platform/SiblingProgram.h"

// The Windows build has no program to hand over to: the disk-image library
// is not built for it.
void RunSiblingProgram(const char*, char**) {}

bool HasSiblingPrograms() { return false; }
