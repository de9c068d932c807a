#pragma once
#include <cstdint>

// Lists one index file on standard output; a file that cannot be loaded is
// reported on standard error, and the result is then false.
bool ExamineFile(const char* path, uint32_t typeMask);
// The line on standard error for a file that could not be examined.
void ReportUnexaminedFile(const char* path);
