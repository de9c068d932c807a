#pragma once
// The fault record's full types (EXCEPTION_RECORD, EXCEPTION_POINTERS), for
// the few files that look inside it: the system's on Windows, our own elsewhere.
#if defined(_WIN32)
#include "platform/win32/LeanWindows.h"
#else
#include "platform/posix/FaultTypes.h"
#endif
