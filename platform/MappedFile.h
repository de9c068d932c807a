#pragma once
// A file's bytes mapped into memory for reading, where the system can do it:
// the pages come straight from the system's cache, with no copy and no
// fresh memory to fill. A read error or a file cut short while it is mapped
// shows as a processor fault at the byte read (see FaultSource.h).
#include <cstdint>

class CMappedFile {
public:
    CMappedFile() = default;
    ~CMappedFile();
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    // False when the file cannot be opened or mapped (or is 4 GiB or more);
    // the caller then reads it instead.
    bool Open(const char* path);
    const uint8_t* GetData() const { return Data; }
    uint32_t GetLength() const { return Length; }

private:
    void Close();
    const uint8_t* Data = nullptr;
    uint32_t Length = 0;
    void* Mapping = nullptr;
};
