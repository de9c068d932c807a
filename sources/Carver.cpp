#include "sources/Carver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "index/ImageView.h"
#include "index/IndexFormat.h"
#include "index/RecordPlausibility.h"

CCarver::CCarver(RecordHandler onRecord, size_t chunkBytes)
    : OnRecord(std::move(onRecord)),
      // Room for a whole chunk after the tail a scan keeps (under one
      // largest record plus one block).
      Capacity(chunkBytes + CARVE_MAX_RECORD_BYTES + BLOCK_SIZE),
      Buffer(new uint8_t[Capacity]) {}

void CCarver::Begin(uint64_t offset) {
    End();
    InRun = true;
    Base = offset;
    Filled = 0;
    Next = static_cast<size_t>((BLOCK_SIZE - offset % BLOCK_SIZE) % BLOCK_SIZE);
}

uint8_t* CCarver::Room(size_t& room) {
    if (!InRun) Begin(Base + Filled);
    if (Filled == Capacity) Scan(false);
    room = Capacity - Filled;
    return Buffer.get() + Filled;
}

void CCarver::Commit(size_t count) {
    Filled += count;
    Scanned += count;
    if (Filled == Capacity) Scan(false);
}

void CCarver::Feed(uint64_t offset, const uint8_t* data, size_t length) {
    if (!InRun || offset != Base + Filled) Begin(offset);
    while (length > 0) {
        size_t room;
        uint8_t* to = Room(room);
        size_t count = length < room ? length : room;
        memcpy(to, data, count);
        Commit(count);
        data += count;
        length -= count;
    }
}

void CCarver::End() {
    if (!InRun) return;
    Scan(true);
    InRun = false;
    Base += Filled;
    Filled = 0;
    Next = 0;
}

void CCarver::Scan(bool atEnd) {
    // A position is judged once the largest record it could start lies in
    // the buffer, or the run has ended.
    size_t limit = atEnd ? Filled : (Filled >= CARVE_MAX_RECORD_BYTES ? Filled - CARVE_MAX_RECORD_BYTES + 1 : 0);
    const uint8_t* data = Buffer.get();
    CImageView view(data, static_cast<uint32_t>(Filled));
    size_t position = Next;
    // One byte per 128 decides almost every position; the rest go to the
    // full test only when their four signature bytes match.
    for (; position < limit; position += BLOCK_SIZE) {
        if (!MayStartCarvedRecord(data[position])) continue;
        uint32_t blocks = CarvedRecordBlocks(view, position);
        if (blocks == 0) continue;
        ++Found;
        OnRecord(Base + position, data + position, static_cast<size_t>(blocks) * BLOCK_SIZE);
    }
    Next = position;
    if (atEnd) return;
    // The tail from the first position not judged yet moves to the front;
    // Next stays a multiple of 128 from an aligned absolute offset.
    size_t keep = Next < Filled ? Filled - Next : 0;
    size_t drop = Filled - keep;
    if (keep > 0) memmove(Buffer.get(), Buffer.get() + drop, keep);
    Base += drop;
    Filled = keep;
    Next -= drop;
}

bool CarveFile(const std::string& path, CCarver& carver, std::string& error,
               const std::function<void(uint64_t)>& progress,
               const std::function<void(const uint8_t* data, size_t length)>& onBytes) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = path + ": " + strerror(errno);
        return false;
    }
    // Reads go straight into the carver's buffer, not through stdio's.
    setvbuf(file, nullptr, _IONBF, 0);
    carver.Begin(0);
    bool good = true;
    for (;;) {
        size_t room;
        uint8_t* to = carver.Room(room);
        size_t count = fread(to, 1, room, file);
        if (onBytes && count > 0) onBytes(to, count);
        carver.Commit(count);
        if (progress) progress(carver.BytesScanned());
        if (count < room) {
            if (ferror(file)) {
                error = path + ": read failed after " + std::to_string(carver.BytesScanned()) + " bytes: " +
                        strerror(errno);
                good = false;
            }
            break;
        }
    }
    carver.End();
    fclose(file);
    return good;
}
