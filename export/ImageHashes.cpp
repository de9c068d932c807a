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

constexpr size_t READ_BYTES = size_t(4) << 20;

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

CHashedFile HashWholeFile(const std::string& path) {
    CHashedFile file;
    file.Path = path;
    CReadOnlyFile input;
    if (!input.Open(path.c_str()) || !input.GetSize(&file.Size)) {
        file.Note = "could not be opened to hash (" + input.DescribeError() + ")";
        return file;
    }
    CDigestFeed feed(FILE_DIGESTS);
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
    MediaFeed.reset(new CDigestFeed(OneFile ? FILE_MEDIA_DIGESTS : MEDIA_DIGESTS));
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
        CHashedFile hashed = HashWholeFile(file.Path);
        file = hashed;
    }
}

void CImageHashes::Feed(uint64_t offset, const uint8_t* data, size_t length) {
    MediaFeed->Feed(data, length);
    Next = offset + length;
    // Raw sets: the same bytes, split where one file ends and the next
    // begins; one file's digests at a time, each finished at its last byte.
    // One file holds the media as it is: its digests are the media's.
    while (Raw && !OneFile && length > 0 && FileAt < Starts.size()) {
        uint64_t end = FileAt + 1 < Starts.size() ? Starts[FileAt + 1] : MediaSize;
        if (!FileFeed) FileFeed.reset(new CDigestFeed(FILE_DIGESTS));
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
}

void CImageHashes::Observe(uint64_t offset, const uint8_t* data, size_t length) {
    if (Reading || Failed || offset + length <= Next) return;
    if (offset > Next) ReadUpTo(offset);
    if (Failed) return;
    // A read that began before Next feeds only its new part.
    size_t skip = static_cast<size_t>(Next - offset);
    Feed(Next, data + skip, length - skip);
}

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
