#pragma once
// Read-only access to a file that other programs may hold open for reading
// and writing while we read it.
#include <cstddef>
#include <cstdint>
#include <string>

class CReadOnlyFile {
public:
    CReadOnlyFile() = default;
    ~CReadOnlyFile();
    CReadOnlyFile(const CReadOnlyFile&) = delete;
    CReadOnlyFile& operator=(const CReadOnlyFile&) = delete;

    // Binary, shared for reading and writing, with a hint of random access.
    // Only a regular file opens; the open never waits (on a FIFO, say).
    bool Open(const char* path);
    bool GetSize(uint64_t* size);
    // Reads up to count bytes; returns how many were read.
    size_t Read(void* buffer, size_t count);
    // Reads up to count bytes at offset, apart from Read's place in the file
    // (on Windows it moves that place: use one or the other).
    size_t ReadAt(uint64_t offset, void* buffer, size_t count);
    // The file's first count bytes, as ReadAt(0, ...), but a large file is
    // read in a few pieces at once, one per processor the process may use
    // (up to four): the copy out of the system's cache is bound to one
    // processor per request. Returns how many bytes from the first were read
    // before the first piece that came back short; DescribeError tells why.
    size_t ReadFromStart(void* buffer, size_t count);
    void Close();
    // The system's reason why the last Open or Read failed ("Input/output
    // error"); empty when the last Read only reached the end of the file.
    std::string DescribeError() const;

private:
    void* Handle = nullptr;
    int Error = 0;
};

// What the file system keeps of a file, looked at without opening it for
// reading or writing and without following a symbolic link.
struct CFileFacts {
    struct CTime {
        bool Known = false;
        int64_t Seconds = 0;  // since 1970, UTC
        uint32_t Nanoseconds = 0;
    };
    bool Regular = false;
    uint64_t Size = 0;
    int64_t Id = -1;  // inode (the file index on Windows)
    CTime Modified, Accessed, Changed, Created;
};
bool LookAtFile(const std::string& path, CFileFacts& facts);
