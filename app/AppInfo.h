#pragma once
// The program's self-description: the application line, the copyright text
// and the usage text.

// "<product name> Version <dotted file version>" of the file at path, or of
// the running program for null. The text stays readable until the program
// ends; a later call overwrites it, so it then reads as the newer text.
const char* GetAppInfo(const char* path);

// The copyright line and the web address, on two lines; kept as GetAppInfo's.
const char* GetCopyrightInfo();

class COutput;
// The usage text on standard output, or on the given output.
void PrintUsage(const char* const* defaultArguments, int count);
void PrintUsage(const char* const* defaultArguments, int count, COutput& out);
