#include "platform/FileAccess.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/Threads.h"
#include "platform/posix/PathResolve.h"

namespace {

// The loader reads in 128-byte pieces; they are served from a buffer that
// is filled by large reads. The buffer is ours rather than the C library's,
// whose fread costs more per piece than copying the piece does.
constexpr size_t READ_BUFFER_SIZE = 1 << 20;
// The first fill is small and each next one twice as large: a look at a
// file's first bytes reads 64 KiB, not a megabyte.
constexpr size_t FIRST_FILL = 64 << 10;

struct COpenFile {
    int Descriptor;
    std::unique_ptr<uint8_t[]> Buffer;
    size_t Start = 0;  // first byte not yet handed out
    size_t End = 0;    // end of the bytes read into the buffer
    size_t Fill = FIRST_FILL;  // bytes the next fill asks for
};

COpenFile* AsOpen(void* handle) { return static_cast<COpenFile*>(handle); }

// Opens without blocking (a FIFO with no writer would hold open(2) forever)
// and keeps the descriptor only for a regular file; reads then block as usual.
int OpenRegularFile(const char* path) {
    int descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) return -1;
    struct stat info {};
    int flags = fcntl(descriptor, F_GETFL);
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
        fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        errno = EINVAL;
        return -1;
    }
    return descriptor;
}

// One read(2), repeated when a signal interrupts it; -1 on an error.
ssize_t ReadOnce(int descriptor, void* buffer, size_t count) {
    ssize_t got;
    do {
        got = ::read(descriptor, buffer, count);
    } while (got < 0 && errno == EINTR);
    return got;
}

// pread(2) until count bytes are in, the end of the file or an error; the
// error (0 for none) goes to *error.
size_t ReadAtDescriptor(int descriptor, uint64_t offset, uint8_t* buffer, size_t count, int* error) {
    *error = 0;
    size_t done = 0;
    while (done < count) {
        ssize_t got = ::pread(descriptor, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) *error = errno;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

// Below this a second reader costs more to start than it saves.
constexpr size_t PIECES_FROM = 32u << 20;
constexpr unsigned MOST_READERS = 4;
// Pieces begin on large-page boundaries of an aligned block, so that no two
// readers fault in the same page.
constexpr size_t PIECE_GRAIN = 2u << 20;
// A reader only calls pread: a small stack keeps the address space that a
// limited process has for the image (a default stack takes 8 MiB of it).
constexpr size_t READER_STACK = 128u << 10;

struct CPiece {
    int Descriptor = -1;
    uint64_t Offset = 0;
    uint8_t* Out = nullptr;
    size_t Length = 0;
    size_t Got = 0;
    int Error = 0;
    pthread_t Reader{};
    bool Started = false;
};

void ReadPiece(CPiece& piece) {
    piece.Got = ReadAtDescriptor(piece.Descriptor, piece.Offset, piece.Out, piece.Length, &piece.Error);
}

void* RunReader(void* piece) {
    ReadPiece(*static_cast<CPiece*>(piece));
    return nullptr;
}

bool StartReader(CPiece& piece) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    bool started = pthread_attr_setstacksize(&attributes, READER_STACK) == 0 &&
                   pthread_create(&piece.Reader, &attributes, RunReader, &piece) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

}  // namespace

CReadOnlyFile::~CReadOnlyFile() { Close(); }

bool CReadOnlyFile::Open(const char* path) {
    Close();
    Error = 0;
    int descriptor = OpenRegularFile(path);
    if (descriptor < 0 && errno == ENOENT) {
        Error = errno;
        std::string resolved;
        if (ResolvePathIgnoringCase(path, resolved)) descriptor = OpenRegularFile(resolved.c_str());
    }
    if (descriptor < 0) {
        if (Error == 0 || errno != ENOENT) Error = errno;
        return false;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[READ_BUFFER_SIZE]);
    COpenFile* open = buffer ? new (std::nothrow) COpenFile{descriptor, std::move(buffer)} : nullptr;
    if (open == nullptr) {
        ::close(descriptor);
        Error = ENOMEM;
        return false;
    }
    Handle = open;
    return true;
}

bool CReadOnlyFile::GetSize(uint64_t* size) {
    if (Handle == nullptr) return false;
    struct stat info {};
    if (fstat(AsOpen(Handle)->Descriptor, &info) != 0) return false;
    if (!S_ISREG(info.st_mode) || info.st_size < 0) return false;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

size_t CReadOnlyFile::Read(void* buffer, size_t count) {
    if (Handle == nullptr) return 0;
    COpenFile& file = *AsOpen(Handle);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    Error = 0;
    while (done < count) {
        if (file.Start == file.End) {
            // A request at least as large as the next fill goes straight to
            // the caller's memory: a whole small file is read in one call.
            if (count - done >= file.Fill) {
                ssize_t got = ReadOnce(file.Descriptor, out + done, count - done);
                if (got < 0) Error = errno;
                if (got <= 0) break;
                done += static_cast<size_t>(got);
                continue;
            }
            ssize_t got = ReadOnce(file.Descriptor, file.Buffer.get(), file.Fill);
            if (file.Fill < READ_BUFFER_SIZE) file.Fill *= 2;
            if (got < 0) Error = errno;
            if (got <= 0) break;
            file.Start = 0;
            file.End = static_cast<size_t>(got);
        }
        size_t step = file.End - file.Start < count - done ? file.End - file.Start : count - done;
        memcpy(out + done, file.Buffer.get() + file.Start, step);
        file.Start += step;
        done += step;
    }
    return done;
}

size_t CReadOnlyFile::ReadAt(uint64_t offset, void* buffer, size_t count) {
    if (Handle == nullptr) return 0;
    return ReadAtDescriptor(AsOpen(Handle)->Descriptor, offset, static_cast<uint8_t*>(buffer), count, &Error);
}

size_t CReadOnlyFile::ReadFromStart(void* buffer, size_t count) {
    if (Handle == nullptr) return 0;
    const int descriptor = AsOpen(Handle)->Descriptor;
    uint8_t* const out = static_cast<uint8_t*>(buffer);
    unsigned readers = count >= PIECES_FROM ? UsableProcessorCount() : 1;
    if (readers > MOST_READERS) readers = MOST_READERS;
    if (readers <= 1) return ReadAt(0, buffer, count);
    size_t piece = (count / readers + PIECE_GRAIN - 1) / PIECE_GRAIN * PIECE_GRAIN;
    CPiece pieces[MOST_READERS];
    unsigned used = 0;
    for (size_t start = 0; start < count && used < readers; start += piece, ++used) {
        CPiece& one = pieces[used];
        one.Descriptor = descriptor;
        one.Offset = start;
        one.Out = out + start;
        one.Length = count - start < piece || used + 1 == readers ? count - start : piece;
    }
    // The first piece is read on this thread; a reader that cannot be
    // started leaves its piece to this thread as well.
    for (unsigned i = 1; i < used; ++i) pieces[i].Started = StartReader(pieces[i]);
    ReadPiece(pieces[0]);
    for (unsigned i = 1; i < used; ++i) {
        if (pieces[i].Started)
            pthread_join(pieces[i].Reader, nullptr);
        else
            ReadPiece(pieces[i]);
    }
    // Whole up to the first short piece: the bytes after it do not count.
    size_t done = 0;
    Error = 0;
    for (unsigned i = 0; i < used; ++i) {
        done += pieces[i].Got;
        if (pieces[i].Got < pieces[i].Length) {
            Error = pieces[i].Error;
            break;
        }
    }
    return done;
}

void CReadOnlyFile::Close() {
    if (Handle != nullptr) {
        ::close(AsOpen(Handle)->Descriptor);
        delete AsOpen(Handle);
        Handle = nullptr;
    }
}

std::string CReadOnlyFile::DescribeError() const { return Error != 0 ? strerror(Error) : std::string(); }

bool LookAtFile(const std::string& path, CFileFacts& facts) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return false;
    facts = CFileFacts();
    facts.Regular = S_ISREG(info.st_mode);
    facts.Size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    facts.Id = static_cast<int64_t>(info.st_ino);
    auto time = [](const struct timespec& value) {
        CFileFacts::CTime out;
        out.Known = true;
        out.Seconds = static_cast<int64_t>(value.tv_sec);
        out.Nanoseconds = static_cast<uint32_t>(value.tv_nsec);
        return out;
    };
    facts.Modified = time(info.st_mtim);
    facts.Accessed = time(info.st_atim);
    facts.Changed = time(info.st_ctim);
#ifdef STATX_BTIME
    struct statx extended {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &extended) == 0 &&
        (extended.stx_mask & STATX_BTIME)) {
        facts.Created.Known = true;
        facts.Created.Seconds = extended.stx_btime.tv_sec;
        facts.Created.Nanoseconds = extended.stx_btime.tv_nsec;
    }
#endif
    return true;
}
