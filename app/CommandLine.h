#pragma once
#include <cstdint>

// The options that are known but not offered: a line on standard output and
// the status with which the program then ends.
int OptionNotImplemented(const char* option);  // -1
int OptionNotAvailable(const char* option);    // -2

// The -i: text as a 32-bit C runtime's strtoul with base 16 reads it.
uint32_t ReadHexMask(const char* text);

// The whole program: installs the fault translator, reads the options, lists
// the stores; returns the exit status.
int RunProgram(int argc, char** argv);
