#pragma once
// The hashes --log records of a disk image: each of its files' own (every
// segment of a split raw or E01 set), and the media read through it, which
// is compared with the hashes the acquisition stored. The media is read once,
// in order: the reads the layers make of it (tapped from the search on)
// feed the digests where they come in order, and the bytes between them and
// after the last are read here. The files of
// a raw set are the media's bytes and take their digests from the same read;
// those of an E01 are read apart, on a thread of their own where the build
// has threads.
#include <cstdint>
#include <memory>

#include "platform/Threads.h"
#if BRINDLEWICK_THREADS
#include <mutex>
#endif
#include <string>
#include <vector>

class CLayer;
class CDigestFeed;

struct CHashedFile {
    std::string Path;
    uint64_t Size = 0;
    bool Hashed = false;
    std::string Sha256, Md5;
    std::string Note;  // why it was not hashed, or not whole
};

struct CMediaHashes {
    bool Hashed = false;
    uint64_t Size = 0;
    std::string Md5, Sha1;
    std::string Sha256;  // only where the media is one file's bytes
    std::string Note;
};

class CImageHashes {
public:
    // Taps the image's reads until Complete.
    explicit CImageHashes(CLayer& image);
    ~CImageHashes();
    CImageHashes(const CImageHashes&) = delete;
    CImageHashes& operator=(const CImageHashes&) = delete;

    // Bytes the run read from the media, at their offset.
    void Observe(uint64_t offset, const uint8_t* data, size_t length);
    // Bytes another thread read from the same media through layers of its
    // own (the carve beside the search), of a layer mediaSize long: they
    // feed the digests only where they hold the next byte and as far as the
    // digests take them at once; the rest is left to the run's own reads.
    // Never reads, never waits for the media's digests; every call before
    // Complete, which comes after that thread is done.
    void ObserveBeside(uint64_t mediaSize, uint64_t offset, const uint8_t* data, size_t length);
    // While the layers are searched: their reads far ahead of the bytes
    // hashed so far are left to the reads after the search (a backup boot
    // sector at the media's end), and, when rereads is true (a carve reads
    // the media again after it), the digests never hold the search up: what
    // they cannot take yet is hashed from the later reads.
    void BeginSearch(bool rereads);
    void EndSearch();
    // Reads what is left of the media, and waits for every digest.
    void Complete();

    const std::vector<CHashedFile>& Files() const { return Segments; }
    const CMediaHashes& Media() const { return MediaResult; }

private:
    size_t Feed(uint64_t offset, const uint8_t* data, size_t length, bool wait = true);
    void ReadUpTo(uint64_t end);
    void HashFilesApart();

    struct CThread;
    CLayer& Image;
    // The digests' state (Next, the feeds, the files of a raw set) is
    // changed under it, for ObserveBeside; Reading and the search's flags
    // are the run's thread's own.
#if BRINDLEWICK_THREADS
    std::mutex Lock;
#endif
    uint64_t MediaSize;
    uint64_t Next = 0;  // the first media byte not hashed yet
    bool Failed = false;
    bool Completed = false;
    bool Reading = false;  // our own read of the media, which the tap hears too
    bool Searching = false;
    bool Rereads = false;  // a later read of the media follows the search
    bool Behind = false;   // the digests could not take a read of the search
    bool Raw;
    bool OneFile = false;  // one raw file: its digests are the media's
    std::unique_ptr<CDigestFeed> MediaFeed;
    // Raw sets: where each file begins in the media, and its digests.
    std::vector<uint64_t> Starts;
    size_t FileAt = 0;  // the file the next media byte lies in
    std::unique_ptr<CDigestFeed> FileFeed;
    std::vector<CHashedFile> Segments;
    CMediaHashes MediaResult;
    std::unique_ptr<CThread> Apart;
};

// One file read whole and hashed, for a file named as a source that the run
// reads in no way that feeds the digests.
// last: its digests give way to the run's other threads.
CHashedFile HashWholeFile(const std::string& path, bool last = false);
