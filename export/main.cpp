/*
 * Hands the command line to RunExportProgram and returns its result as the exit status.
 */
#include "export/ExportProgram.h"

int main(int argc, char** argv) { return RunExportProgram(argc, argv); }
