#pragma once
// One layer of the stack evidence arrives in: a disk image, a partition, a
// shadow-copy store, a file system, an archive, a folder on disk. A layer
// knows only how to open its children, list the files it holds, read bytes,
// give its free byte runs for carving, and say what it could not read. The
// driver (sources/SourceStack.h) walks the layers; nothing above sources/
// knows what kind of container a layer is.
//
// A new container is one class of this interface (and its tests): its
// recognition in sources/SourceKind.cpp, its opening where the layer below
// meets its bytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sources/Origin.h"

// Bytes [Start, End) of a layer's bytes.
struct CByteRange {
    uint64_t Start = 0;
    uint64_t End = 0;
};

// Unix seconds, and the nanoseconds after them; Known false where the layer keeps none.
struct CLayerTime {
    bool Known = false;
    int64_t Seconds = 0;
    uint32_t Nanoseconds = 0;
};

// A file a layer holds.
struct CLayerFile {
    std::string Path;       // within the layer, "/" between folders ("/Users/alice/index.dat")
    std::string Name;       // the last part of Path
    uint64_t Size = 0;
    bool Deleted = false;   // its name or metadata is unallocated
    int64_t Id = -1;        // inode, MFT entry, member number; -1 when none
    CLayerTime Modified, Accessed, Changed, Created;
    // The layer's own handle for it (a folder's full path on disk, a member's place).
    uint64_t Handle = 0;
};

// Every report of a layer: where (the layer's origin, or a file's in it) and what.
using CLayerReport = std::function<void(const COrigin& where, const std::string& what)>;

class CLayer {
public:
    explicit CLayer(COrigin origin) : Origin(std::move(origin)) {}
    virtual ~CLayer() = default;
    CLayer(const CLayer&) = delete;
    CLayer& operator=(const CLayer&) = delete;

    // The path to this layer, its own step last.
    const COrigin& GetOrigin() const { return Origin; }
    // A short name of what it is ("E01 image", "ntfs file system"), for progress.
    virtual std::string Describe() const { return Origin.Steps.empty() ? "" : Origin.Steps.back().Text(); }

    // The layers inside it, in the order they are read. False when one that
    // is there could not be opened (reported).
    virtual bool OpenChildren(std::vector<std::unique_ptr<CLayer>>& /*children*/, const CLayerReport& /*report*/) {
        return true;
    }

    // The files it holds, allocated and deleted; onFile says whether to go on.
    // False when part of the listing could not be read (reported).
    virtual bool ListFiles(const std::function<bool(const CLayerFile&)>& /*onFile*/, const CLayerReport& /*report*/) {
        return true;
    }
    virtual bool HoldsFiles() const { return false; }
    // Whether ReadFile reads from any offset (an archive reads a member from its start only).
    virtual bool ReadsFilesAnywhere() const { return true; }
    // Bytes of a listed file from offset; the count read (less at its end),
    // or -1 with error.
    virtual int64_t ReadFile(const CLayerFile& /*file*/, uint64_t /*offset*/, uint8_t* /*buffer*/, size_t /*length*/,
                             std::string& error) {
        error = "this layer holds no files";
        return -1;
    }
    // Hands a listed file's bytes whole (or as far as they could be read:
    // the error then says where it stopped). The bytes live during the call.
    virtual bool UseFile(const CLayerFile& file, const std::function<void(const uint8_t*, uint64_t)>& use,
                         std::string& error);
    // Where a file's bytes lie in Read's bytes, once it was used: left out
    // when the free space is carved.
    virtual std::vector<CByteRange> UsedFileRanges() const { return {}; }

    // The layer's own bytes, where it has some (an image's media, a
    // partition's, a store's); a file system reads those it lies in.
    virtual uint64_t Size() const { return 0; }
    virtual bool Read(uint64_t /*offset*/, uint8_t* /*buffer*/, size_t /*length*/, std::string& error) {
        error = "this layer has no bytes of its own";
        return false;
    }
    // The runs of its bytes no file uses, in order, as offsets of Read's
    // bytes. False when the walk stopped early (reported). Every opening of
    // the same bytes gives the same runs, whatever was listed, unless
    // CarvedWhole says so: a second opening's walk stands for the first's.
    virtual bool HasFreeRuns() const { return false; }
    virtual bool FreeRuns(const std::function<void(uint64_t offset, uint64_t length)>& /*onRun*/,
                          const CLayerReport& /*report*/) {
        return true;
    }
    // The same, where growing, when given, also hears now and then the run
    // the walk is in so far (its offset, and the length the walk has passed),
    // before onRun gives it whole: a reader may take a long run's first bytes
    // while the walk goes on. A layer whose walk cannot tell gives whole runs only.
    virtual bool FreeRunsGrowing(const std::function<void(uint64_t offset, uint64_t length)>& onRun,
                                 const std::function<void(uint64_t offset, uint64_t length)>& /*growing*/,
                                 const CLayerReport& report) {
        return FreeRuns(onRun, report);
    }

    // Bytes no listing of its files reaches, so that all of them are its
    // free run and are carved whatever the run asks: a file system with a
    // name whose file could not be read, a segment of a split set past a gap.
    virtual bool CarvedWhole() const { return false; }

    // An image read from files: those files in order (one, or every segment
    // of a split raw or E01 set), and whether they hold its bytes as they
    // are, one after another (raw), so that its bytes read in order are
    // theirs too.
    virtual std::vector<std::string> SegmentFiles() const { return {}; }
    virtual bool BytesAreSegments() const { return false; }
    // Hears every read of its own bytes that the layers make through it
    // (their offset, in the order made) while it is set; null to stop.
    virtual void TapReads(std::function<void(uint64_t offset, const uint8_t* data, size_t length)> /*tap*/) {}
    // Reports what its checks found since the last call and was not said
    // yet (an E01 chunk that fails its checksum, met while the layers
    // opened), through the report channel it was opened with, naming this
    // layer; whether any damage was found since it was opened.
    virtual bool CheckDamage() { return false; }

    // The driver names the volume whose views (the live one, its stores)
    // share files, so that repeats can be told.
    void MarkView(const std::string& volume) { Origin.ViewKey = volume; }

protected:
    COrigin Origin;
};
