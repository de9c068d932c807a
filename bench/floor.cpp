// bw-floor: writes the lines of a text file to standard output, one write(2)
// call per line, newline included.
//
//   bw-floor LINES-FILE
//
// The listing writes and flushes every line on its own, so one system call
// per line is the least any correct implementation of it can cost. Given the
// lines the tool is expected to print, this program does that and nothing
// else: the file is mapped with its pages read in at once (one call, no copy
// into a buffer), and the loop finds each line end and writes. No stdio, no
// C++ library, no allocation: its time is the strict floor against which the
// tool's time is compared.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        Say("usage: bw-floor LINES-FILE\n");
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
