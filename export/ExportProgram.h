#pragma once
// The export program: its options, and the run over every path given.
// Returns the exit status: 0 all read, 1 something skipped, 2 usage error.
int RunExportProgram(int argc, char** argv);
