#include "export/ImageHashes.h"

#include <algorithm>

#include "export/DigestFeed.h"
#include "export/formats/ExportThreads.h"
#include "platform/FileAccess.h"
#include "sources/Layer.h"

#if BRINDLEWICK_EXPORT_THREADS
#include <thread>
#endif

namespace {

#if BRINDLEWICK_THREADS
using CHold = std::lock_guard<std::mutex>;
#define HOLD_DIGESTS CHold hold(Lock)
#else
#define HOLD_DIGESTS
#endif

constexpr size_t READ_BYTES = size_t(4) << 20;
// How far (in feed blocks, 256 MiB) the media's digests may fall behind the
// search's reads (which the carve reads again) before those are left to the
// carve: decompressing an E01 outruns MD5, which takes the rest from the
// carve's reads once the carve comes back to it.
constexpr size_t SEARCH_QUEUE_BLOCKS = 64;
// A gap the search's reads leave that is read here at once, rather than
// left to the reads after it.
constexpr uint64_t SEARCH_GAP = uint64_t(4) << 20;

const std::vector<EDigest> FILE_DIGESTS = {EDigest::Sha256, EDigest::Md5};
// What acquisitions store; SHA-256 too where the media is one file's bytes,
// which then needs no digests of its own.
const std::vector<EDigest> MEDIA_DIGESTS = {EDigest::Md5, EDigest::Sha1};
const std::vector<EDigest> FILE_MEDIA_DIGESTS = {EDigest::Md5, EDigest::Sha1, EDigest::Sha256};

void Finish(CDigestFeed& feed, CHashedFile& file) {
    std::vector<std::string> hex = feed.Finish();
    if (hex.size() == 2 && !hex[0].empty() && !hex[1].empty()) {
        file.Sha256 = hex[0];
        file.Md5 = hex[1];
        file.Hashed = file.Note.empty();
    } else if (file.Note.empty()) {
        file.Note = "the digest library failed";
    }
}

}  // namespace

CHashedFile HashWholeFile(const std::string& path, bool last) {
    CHashedFile file;
    file.Path = path;
    CReadOnlyFile input;
    if (!input.Open(path.c_str()) || !input.GetSize(&file.Size)) {
        file.Note = "could not be opened to hash (" + input.DescribeError() + ")";
        return file;
    }
    CDigestFeed feed(FILE_DIGESTS, 8, last ? CDigestFeed::EPriority::Last : CDigestFeed::EPriority::AsReader);
    // Read straight into the feed's blocks.
    for (;;) {
        size_t room = 0;
        uint8_t* to = feed.Room(room);
        size_t got = input.Read(to, room);
        feed.Commit(got);
        if (got < room) break;
    }
    if (!input.DescribeError().empty() || feed.Size() != file.Size)
        file.Note = "could not be read whole to hash (" +
                    (input.DescribeError().empty() ? std::string("its size changed") : input.DescribeError()) + ")";
    Finish(feed, file);
    return file;
}

struct CImageHashes::CThread {
#if BRINDLEWICK_EXPORT_THREADS
    std::thread Thread;
#endif
};

CImageHashes::CImageHashes(CLayer& image)
    : Image(image), MediaSize(image.Size()), Raw(image.BytesAreSegments()) {
    std::vector<std::string> files = image.SegmentFiles();
    uint64_t start = 0;
    for (const std::string& path : files) {
        CHashedFile file;
        file.Path = path;
        CReadOnlyFile input;
        if (!input.Open(path.c_str()) || !input.GetSize(&file.Size))
            file.Note = "could not be opened to hash (" + input.DescribeError() + ")";
        Segments.push_back(file);
        if (Raw) {
            Starts.push_back(start);
            start += file.Size;
        }
    }
    // The media is read through a raw set's files only when they add up to
    // it; otherwise they are read apart, as an E01's are.
    if (Raw && start != MediaSize) {
        Raw = false;
        Starts.clear();
    }
    OneFile = Raw && Segments.size() == 1;
    MediaFeed.reset(new CDigestFeed(OneFile ? FILE_MEDIA_DIGESTS : MEDIA_DIGESTS, SEARCH_QUEUE_BLOCKS,
                                    CDigestFeed::EPriority::KeepsPace));
    if (!Raw) {
        Apart.reset(new CThread);
#if BRINDLEWICK_EXPORT_THREADS
        Apart->Thread = std::thread([this] { HashFilesApart(); });
#endif
    }
    Image.TapReads([this](uint64_t offset, const uint8_t* data, size_t length) { Observe(offset, data, length); });
}

CImageHashes::~CImageHashes() {
    if (!Completed) Image.TapReads(nullptr);
#if BRINDLEWICK_EXPORT_THREADS
    if (Apart && Apart->Thread.joinable()) Apart->Thread.join();
#endif
}

void CImageHashes::HashFilesApart() {
    for (CHashedFile& file : Segments) {
        if (!file.Note.empty()) continue;
        // Nothing waits for these digests but the end of the run, while the
        // media's must keep pace with the reads that feed them.
        CHashedFile hashed = HashWholeFile(file.Path, true);
        file = hashed;
    }
}

size_t CImageHashes::Feed(uint64_t offset, const uint8_t* data, size_t length, bool wait) {
    if (wait)
        MediaFeed->Feed(data, length);
    else
        length = MediaFeed->FeedSome(data, length);
    Next = offset + length;
    // Raw sets: the same bytes, split where one file ends and the next
    // begins; one file's digests at a time, each finished at its last byte.
    // One file holds the media as it is: its digests are the media's.
    size_t fed = length;
    while (Raw && !OneFile && length > 0 && FileAt < Starts.size()) {
        uint64_t end = FileAt + 1 < Starts.size() ? Starts[FileAt + 1] : MediaSize;
        if (!FileFeed) FileFeed.reset(new CDigestFeed(FILE_DIGESTS, 8, CDigestFeed::EPriority::KeepsPace));
        size_t count = static_cast<size_t>(std::min<uint64_t>(length, end - offset));
        FileFeed->Feed(data, count);
        data += count;
        offset += count;
        length -= count;
        if (offset == end) {
            Finish(*FileFeed, Segments[FileAt]);
            FileFeed.reset();
            ++FileAt;
        }
    }
    return fed;
}

void CImageHashes::BeginSearch(bool rereads) {
    HOLD_DIGESTS;
    Searching = true;
    Rereads = rereads;
}

void CImageHashes::EndSearch() {
    HOLD_DIGESTS;
    Searching = false;
    Rereads = false;
    Behind = false;
}

void CImageHashes::Observe(uint64_t offset, const uint8_t* data, size_t length) {
    // Our own reads (ReadUpTo, under the lock already) are fed there.
    if (Reading) return;
    HOLD_DIGESTS;
    if (Failed || Completed || offset + length <= Next) return;
    bool wait = !(Searching && Rereads);
    if (Searching) {
        // Once the digests could not take a read, the search's reads are
        // ahead of them until one comes back to where they stopped.
        if (offset > Next && (Behind || offset - Next > SEARCH_GAP)) return;
        // Nor is a gap read for digests that could not take it now.
        if (!wait && offset > Next && offset + length - Next > MediaFeed->Free()) {
            Behind = true;
            return;
        }
        Behind = false;
    }
    if (offset > Next) ReadUpTo(offset);
    if (Failed) return;
    // A read that began before Next feeds only its new part.
    size_t skip = static_cast<size_t>(Next - offset);
    if (Feed(Next, data + skip, length - skip, wait) < length - skip) Behind = true;
}

void CImageHashes::ObserveBeside(uint64_t mediaSize, uint64_t offset, const uint8_t* data, size_t length) {
    if (mediaSize != MediaSize) return;
    HOLD_DIGESTS;
    // Only the next bytes, as far as the digests take them now: a gap is
    // the run's to read, and the thread that reads here holds its own
    // image's cache, which the run's reads never wait for.
    if (Failed || Completed || offset > Next || offset + length <= Next || offset + length > MediaSize) return;
    size_t skip = static_cast<size_t>(Next - offset);
    Feed(Next, data + skip, length - skip, false);
}

// Under the lock.
void CImageHashes::ReadUpTo(uint64_t end) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[READ_BYTES]);
    while (!Failed && Next < end) {
        size_t count = static_cast<size_t>(std::min<uint64_t>(end - Next, READ_BYTES));
        std::string error;
        Reading = true;
        bool read = Image.Read(Next, buffer.get(), count, error);
        Reading = false;
        if (!read) {
            MediaResult.Note = error + "; the media is hashed no further";
            Failed = true;
            break;
        }
        Feed(Next, buffer.get(), count);
    }
}

void CImageHashes::Complete() {
    HOLD_DIGESTS;
    ReadUpTo(MediaSize);
    Image.TapReads(nullptr);
    Completed = true;
    std::vector<std::string> hex = MediaFeed->Finish();
    MediaResult.Size = Next;
    if (!Failed && hex.size() >= 2 && !hex[0].empty() && !hex[1].empty()) {
        MediaResult.Hashed = true;
        MediaResult.Md5 = hex[0];
        MediaResult.Sha1 = hex[1];
        if (hex.size() == 3) MediaResult.Sha256 = hex[2];
    } else if (MediaResult.Note.empty()) {
        MediaResult.Note = "the digest library failed";
    }
    if (OneFile && Segments[0].Note.empty()) {
        if (MediaResult.Hashed) {
            Segments[0].Hashed = true;
            Segments[0].Sha256 = MediaResult.Sha256;
            Segments[0].Md5 = MediaResult.Md5;
        } else {
            Segments[0].Note = "the media could not be read through it whole";
        }
    }
    for (size_t i = FileAt; Raw && !OneFile && i < Segments.size(); ++i)
        if (Segments[i].Note.empty()) Segments[i].Note = "the media could not be read through it whole";
    FileFeed.reset();
#if BRINDLEWICK_EXPORT_THREADS
    if (Apart && Apart->Thread.joinable()) Apart->Thread.join();
#else
    if (Apart) HashFilesApart();
#endif
}
