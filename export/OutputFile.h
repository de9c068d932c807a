#pragma once
// The export's output, made so that no input is ever written: standard
// output, or a file written without a name (where the system has such files)
// or under a temporary name beside its own, and given its name only when the
// run is complete. A failed run removes the temporary file, and one killed
// outright leaves no unnamed file, so nothing cut short looks like a result; an existing file is
// replaced only when asked (--force); the output may not be one of the inputs.
// A text format writes to Stream(); a format that writes through a library of
// its own (a database) asks for a named file and opens TemporaryPath() itself, before Commit.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/OutputFiles.h"

class COutputFile {
public:
    COutputFile() = default;
    ~COutputFile();  // discards a file not committed
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // target empty or "-": standard output. Checks, creating nothing, that
    // the output may be written: not one of inputs (the paths the user named,
    // images and carved files included), and not an existing file unless
    // replace. False with a message, "PATH: why".
    // With append, an existing regular file is kept, not refused: the
    // format adds to it itself (a case file), and Commit only removes the
    // temporary file.
    bool Check(const std::string& target, bool replace, const std::vector<std::string>& inputs, std::string& error,
               bool append = false);
    // The target exists (a regular file, or a device).
    bool TargetExists() const { return HasIdentity && !Target.empty(); }
    // Creates the temporary file (nothing for standard output or a device,
    // which are written directly); with named, one a library can open by its
    // name. False with a message.
    bool Open(std::string& error, bool named = false);

    FILE* Stream() const { return Stream_; }
    bool IsStandardOutput() const { return Target.empty(); }
    const std::string& TargetPath() const { return Target; }
    const std::string& TemporaryPath() const { return Temporary; }
    // A failed run leaves the target as it was (not so for a device or pipe,
    // which is written directly).
    bool KeepsTargetOnFailure() const { return !Target.empty() && !Direct; }
    // True when path names the output, under any name: a file a search finds
    // must then not be read.
    bool IsOutput(const std::string& path) const;

    // The run is complete: the file written through and renamed over the
    // target. False with the system's reason; the temporary file is gone then.
    bool Commit(std::string& error);
    // The run failed: the temporary file is removed, the target left as it was.
    void Discard();

private:
    std::string Target;
    bool Replace = false;
    bool Append = false;
    bool Direct = false;          // a device or pipe, written without a temporary file
    bool HasIdentity = false;     // Identity is the existing target's, or standard output's
    CFileIdentity Identity;
    bool HasTemporaryIdentity = false;
    CFileIdentity TemporaryIdentity;
    std::string Temporary;
    bool Unnamed = false;  // the temporary file has no name: nothing to remove
    FILE* Stream_ = nullptr;
};
