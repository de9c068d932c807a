// bw-floor: writes the lines of a text file to standard output, one write(2)
// call per line, newline included.
//
//   bw-floor [--read INDEX-FILE] LINES-FILE
//
// The listing writes and flushes every line on its own, so one system call
// per line is the least any correct implementation of it can cost. Given the
// lines the tool is expected to print, this program does that and nothing
// else: the file is mapped with its pages read in at once (one call, no copy
// into a buffer), and the loop finds each line end and writes. No stdio, no
// C++ library, no allocation: its time is the strict floor against which the
// tool's time is compared.
//
// With --read, it first reads the index file whole into one fresh page-aligned
// heap block, in one request, as any reader of the file must before it can
// print a line of it; the block is touched by nothing else.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

void Say(const char* text) {
    ssize_t ignored = ::write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

// One call for the whole line unless the kernel takes less; a short write
// or an interrupted call is continued so that no byte is lost.
bool WriteAll(const char* data, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// The index file's bytes, read whole into one block the size of the file.
bool ReadWhole(const char* path) {
    const int descriptor = ::open(path, O_RDONLY);
    struct stat status;
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) return false;
    const size_t size = static_cast<size_t>(status.st_size);
    void* block = nullptr;
    if (size == 0) return ::close(descriptor) == 0;
    if (::posix_memalign(&block, static_cast<size_t>(::sysconf(_SC_PAGESIZE)), size) != 0) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(descriptor, static_cast<char*>(block) + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    ::close(descriptor);
    return true;  // the block stays, as the reader's would, until the process ends
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--read") == 0) {
        if (!ReadWhole(argv[2])) {
            Say("bw-floor: cannot read the index file\n");
            return 1;
        }
        argv += 2;
        argc -= 2;
    }
    if (argc != 2) {
        Say("usage: bw-floor [--read INDEX-FILE] LINES-FILE\n");
        return 2;
    }
    const int descriptor = ::open(argv[1], O_RDONLY);
    struct stat status;
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
        Say("bw-floor: cannot open the lines file\n");
        return 1;
    }
    const size_t size = static_cast<size_t>(status.st_size);
    if (size == 0) return 0;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
    if (mapped == MAP_FAILED) {
        Say("bw-floor: cannot map the lines file\n");
        return 1;
    }
    const char* text = static_cast<const char*>(mapped);
    const char* const end = text + size;
    while (text < end) {
        const char* newline = static_cast<const char*>(memchr(text, '\n', static_cast<size_t>(end - text)));
        if (newline == nullptr) {
            // A last line without a newline is written with one, as the tool
            // ends every line it prints: two calls, once.
            if (!WriteAll(text, static_cast<size_t>(end - text)) || !WriteAll("\n", 1)) return 1;
            break;
        }
        if (!WriteAll(text, static_cast<size_t>(newline + 1 - text))) return 1;
        text = newline + 1;
    }
    return 0;
}
