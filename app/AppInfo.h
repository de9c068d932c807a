#pragma once
// The program's self-description: the application line, the copyright text
// and the usage text.

// "<product name> Version <dotted file version>" of the file at path, or of
// the running program for null. The text stays valid until the next call.
const char* GetAppInfo(const char* path);

// The copyright line and the web address, on two lines.
const char* GetCopyrightInfo();

void PrintUsage(const char* const* defaultArguments, int count);
