#pragma once
// Hands the run over to another program of this package: the one named,
// installed beside the running program or in its libexec folder. The path
// comes from where the running program itself lies, never from PATH or
// argv[0], and the arguments pass unchanged, with no shell between.

// Replaces this process by that program with these arguments. Returns only
// when there is no such program (or on a system without it, or when this
// process was itself started by such a hand-over), and the caller goes on.
void RunSiblingProgram(const char* name, char** argv);

// False on a system whose build makes no such programs (Windows).
bool HasSiblingPrograms();
