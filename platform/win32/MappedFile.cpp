// Windows: no mapping. A file the browser holds open is read through the C
// runtime's shared open instead (FileAccess.cpp), where a read error is an
// error code rather than a fault.
#include "platform/MappedFile.h"

CMappedFile::~CMappedFile() { Close(); }

void CMappedFile::Close() {
    Mapping = nullptr;
    Data = nullptr;
    Length = 0;
}

bool CMappedFile::Open(const char*) { return false; }
