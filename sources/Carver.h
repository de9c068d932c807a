#pragma once
// The carving scan: finds records outside any index file in a stream of
// bytes (a disk image's free blocks, a plain file), without ever holding the
// stream whole. Records lie on 128-byte boundaries of their index file, which
// lies on a sector or page boundary, so only positions whose absolute offset
// is a multiple of 128 are looked at. Bytes arrive as runs: bytes that follow
// the previous ones directly continue the run, so a record that straddles two
// reads is found once; a record cannot straddle two runs.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CCarver {
public:
    // One record that holds together: its absolute offset and its blocks.
    // The bytes are valid only during the call.
    using RecordHandler = std::function<void(uint64_t offset, const uint8_t* data, size_t length)>;

    static constexpr size_t DEFAULT_CHUNK_BYTES = size_t(4) << 20;

    explicit CCarver(RecordHandler onRecord, size_t chunkBytes = DEFAULT_CHUNK_BYTES);

    // Bytes at an absolute offset; a run in progress is ended first unless
    // they continue it.
    void Feed(uint64_t offset, const uint8_t* data, size_t length);

    // Starts a run at an absolute offset, ending one in progress.
    void Begin(uint64_t offset);
    // Where the next bytes of the run may be read to directly, and how many
    // fit there; Commit says how many were put there.
    uint8_t* Room(size_t& room);
    void Commit(size_t count);
    // Ends the run: positions near its end are judged by what is there.
    void End();

    uint64_t BytesScanned() const { return Scanned; }
    uint64_t RecordsFound() const { return Found; }

private:
    void Scan(bool atEnd);

    RecordHandler OnRecord;
    size_t Capacity;
    std::unique_ptr<uint8_t[]> Buffer;
    uint64_t Base = 0;    // absolute offset of Buffer[0]
    size_t Filled = 0;    // bytes of the run in the buffer
    size_t Next = 0;      // buffer index of the next position to look at
    bool InRun = false;
    uint64_t Scanned = 0;
    uint64_t Found = 0;
};

// Carves a whole plain file (an image, a page file, a memory dump). The
// progress callback, when given, hears the bytes scanned so far after each
// chunk. Returns false with a reason when the file cannot be read to its end;
// the records found before the failure have been handed out.
// onBytes, when given, hears every piece read, in order (the log hashes them).
bool CarveFile(const std::string& path, CCarver& carver, std::string& error,
               const std::function<void(uint64_t)>& progress = nullptr,
               const std::function<void(const uint8_t* data, size_t length)>& onBytes = nullptr);
