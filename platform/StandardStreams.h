#pragma once
// What a standard stream writes to and how its bytes leave: the part of the
// line writer that differs between systems.
#include <cstdio>
#include <string>

// Sets up standard output and standard error before the first line. On
// Windows each gets a buffer and binary mode, so that a line and its CR LF
// leave in one write to any kind of handle (the C runtime otherwise writes to
// a console or NUL a character at a time, and splits long lines in text mode).
void PrepareStandardStreams();

// True when the stream writes to a terminal (on Windows, a console).
bool IsTerminal(FILE* stream);

// Before each write to a stream: forgets the error of an earlier call.
void ClearWriteError();
// Names the error of a write to a stream that has just failed, in the same
// words on every system ("No space left on device").
std::string DescribeFailedWrite();

// The bytes that end a line on the stream: "\r\n" where the program writes
// Windows line ends itself, otherwise "\n".
const char* LineEndOf(FILE* stream);

// Writes text and a newline in one system call, from the caller's memory,
// where this system allows it: on POSIX, for standard output while its
// buffer holds nothing. With room, text[length] is the caller's to give:
// the newline is put there and the line leaves in one plain write.
// Returns 1 when written, 0 when the write failed (DescribeFailedWrite then
// names the error), -1 when not done here: the caller then writes through
// the stream.
int WriteLineDirectly(FILE* stream, char* text, size_t length, bool room);
