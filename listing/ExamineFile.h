#pragma once
#include <cstdint>

// Lists one index file on standard output; a file that cannot be loaded is
// reported on standard error.
void ExamineFile(const char* path, uint32_t typeMask);
