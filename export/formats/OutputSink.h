#pragma once
// The one buffered sink every format writes to: bytes gather in a large
// buffer and leave in few large writes, with no flush per line. A format asks
// for room, writes its bytes there and moves the end on, so that a small
// piece costs a compare and a copy, not a call. Where the export has a
// pool of threads, a full buffer is written by one of them while the next
// one fills, so that a slow reader of a pipe and the formatting take turns
// no more.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "export/formats/ByteBuffer.h"
#include "export/formats/ExportThreads.h"

class COutputSink : public CByteBuffer<COutputSink> {
public:
    static constexpr size_t BUFFER_SIZE = 1 << 20;

    explicit COutputSink(FILE* stream);
    ~COutputSink();
    COutputSink(const COutputSink&) = delete;
    COutputSink& operator=(const COutputSink&) = delete;

    // Room, SetEnd and Append as every buffer of the formats (ByteBuffer.h);
    // a piece that finds no room sends what is gathered first.

    // Call after a whole line: the buffer leaves once it holds BUFFER_SIZE bytes.
    void Commit() {
        if (Size >= BUFFER_SIZE) Drain();
    }
    // Writes what is gathered, and waits until it is written.
    void Flush();
    // Writes bytes the caller holds straight to the stream, after all the
    // sink took before them, with no copy. Between a Flush and the next call
    // of any other member, one thread at a time may call it (the batches of
    // the formatting threads leave this way).
    void WriteThrough(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
    // Bytes the caller made elsewhere (a batch of records), after all the
    // sink took before them: a few are gathered as any piece; many leave as
    // they are, in one write and with no copy, once the sink's are written.
    void Put(std::string_view bytes) {
        if (bytes.size() < BUFFER_SIZE / 4) {
            Append(bytes);
            Commit();
            return;
        }
        Flush();
        WriteThrough(bytes);
    }
    // Writes what is left; false when any write failed.
    bool Finish();
    // Writes nothing more to the stream, and drops what is not written yet:
    // the stream is closed or removed after this (the sink's end writes nothing).
    void LetGo();
    // For a terminal: each control character but the line end (below 0x20,
    // 0x7F, and the 8-bit controls: base/TextEscapes.h) leaves as \xNN, so
    // that text from a file cannot drive the terminal. Call before the first byte.
    void EscapeControlBytes() { Escape = true; }
    // The system's reason for the first write that failed ("No space left on device").
    const std::string& GetError() const { return Error; }

private:
    friend class CByteBuffer<COutputSink>;
    struct CBackground;
    void Grow(size_t count);
    void Drain();
    void WaitForBackground();
    void Write(const char* data, size_t size);
    void WriteHeld();
    FILE* Stream;
    bool Failed = false;
    bool Escape = false;
    std::string Held;  // escaping: the start of a character the next bytes complete
    bool LetGone = false;  // the stream is no longer the sink's to write
    std::string Error;
    std::unique_ptr<CBackground> Background;  // made at the first full buffer, where there is a pool
};
