#pragma once
// <windows.h> in its lean form: the shell's and OLE's names (and min/max)
// stay out. It declares the system's own EXCEPTION_RECORD and
// EXCEPTION_POINTERS, the fault record handed to the translator.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
