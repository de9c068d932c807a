#pragma once
// Whether the bytes of a file that claims to be an index file (by its name,
// or a deleted file that begins like one) can be read through its header and
// tables, and what failed when they cannot. Both programs and every source
// take the same verdict, so a damaged file is never skipped in one place and
// read in another.
#include <cstdint>
#include <string>

struct CIndexFileVerdict {
    // The header holds its signature and fixed part: the file is read through it.
    bool Readable = false;
    // Readable, but the header's first hash table is not there: records only a
    // walk of the blocks finds.
    bool TablesFail = false;
    // "header: ..." or "tables: ..." with every fault found; empty when whole.
    std::string Failed;
};

// data holds the file's first `available` bytes (all of it, or its head) of
// fileLength; a fault that lies beyond what is at hand is not judged.
CIndexFileVerdict JudgeIndexFile(const uint8_t* data, uint64_t available, uint64_t fileLength);
inline CIndexFileVerdict JudgeIndexFile(const uint8_t* data, uint64_t length) {
    return JudgeIndexFile(data, length, length);
}
