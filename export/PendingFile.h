#pragma once
// An output that becomes visible only when it is complete: written under a
// temporary name beside its target (the same folder, so the rename is one
// step), given the target's name at the end, and removed when the run ends
// without it.
#include <string>

class CPendingFile {
public:
    explicit CPendingFile(const std::string& target);
    ~CPendingFile();
    CPendingFile(const CPendingFile&) = delete;
    CPendingFile& operator=(const CPendingFile&) = delete;

    const std::string& GetTempPath() const { return TempPath; }
    const std::string& GetTarget() const { return Target; }
    // Gives the temporary file the target's name; false, with error, when it cannot.
    bool Commit(std::string& error);
    // Removes the temporary file (also done on destruction unless committed).
    void Discard();

private:
    std::string Target;
    std::string TempPath;
    bool Done = false;
};
