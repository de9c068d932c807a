#pragma once
// What the export needs to write its output without ever touching an input:
// the identity of a file (so that the output is never one of the inputs), a
// new file beside the output's name to write to, and the rename that puts it
// in place once the run is complete.
#include <cstdint>
#include <cstdio>
#include <string>

// The file itself, whatever name reaches it: device and inode (on Windows the
// volume's serial number and the file index).
struct CFileIdentity {
    uint64_t Device = 0;
    uint64_t File = 0;
    bool Regular = false;  // a regular file (not a device, pipe or folder)
    bool operator==(const CFileIdentity& other) const { return Device == other.Device && File == other.File; }
};

// The file a path names, links followed; false when there is none (or it
// cannot be looked at).
bool IdentifyFile(const std::string& path, CFileIdentity& identity);
// The file a stream writes to; false for a closed stream.
bool IdentifyStream(FILE* stream, CFileIdentity& identity);

// Creates a file no other has, in the folder of target, with a name that
// begins with target's own, open for binary writing and readable as a new
// file would be; from the moment it exists, an interrupt removes it (see
// RemoveOnInterrupt). Null with the system's reason.
FILE* CreateFileBeside(const std::string& target, std::string& path, std::string& error);
// Creates a file with no name in the folder of target (O_TMPFILE on Linux),
// open for binary writing, with the mode any new file gets: a run killed
// outright leaves nothing of it. Null with the reason where the system or
// the file system has no such files; CreateFileBeside is then the way.
FILE* CreateUnnamedFileBeside(const std::string& target, std::string& error);
// Gives such a file the name to once it is complete: written through to the
// disk, named, closed. An existing file at to is replaced only when replace
// is set. False with the system's reason, and written false when the bytes
// themselves could not be written (a full disk may show only here); the
// file is gone then.
bool NameUnnamedFile(FILE* stream, const std::string& to, bool replace, bool& written, std::string& error);
// Puts the file at from in place of to. An existing file at to is replaced
// only when replace is set; false with the system's reason.
bool MoveIntoPlace(const std::string& from, const std::string& to, bool replace, std::string& error);
// Writes what a stream holds through to the disk and closes it; false with
// the system's reason (a full disk may show only here).
bool CloseWritten(FILE* stream, std::string& error);
void RemoveFile(const std::string& path);
// Until Forget, an interrupt (Ctrl-C, a kill) removes the file before the
// program ends of it, so that a run cut short leaves no part of an output.
// Up to two files at a time (the output and the log).
void RemoveOnInterrupt(const std::string& path);
void ForgetOnInterrupt(const std::string& path);

// Opens standard input, output and error on the null device where they are
// closed, so that no file the program opens takes one of their places. True
// when standard output was closed: what is written there goes nowhere.
bool OpenClosedStandardStreams();

// Creates a new file at path for binary writing, never one that exists (nor
// through a symbolic link), readable and writable by its owner and readable
// by others, executable by nobody. Null with the system's reason.
FILE* CreateNewFile(const std::string& path, std::string& error);
