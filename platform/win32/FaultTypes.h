#pragma once
// The fault record handed to the translator is the system's own
// EXCEPTION_RECORD / EXCEPTION_POINTERS. The lean form of the header keeps
// the shell's and OLE's names (and min/max) out of every file that sees a
// fault object.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
