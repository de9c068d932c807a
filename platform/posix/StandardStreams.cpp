#include "platform/StandardStreams.h"

#include <stdio_ext.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void PrepareStandardStreams() {}

bool IsTerminal(FILE* stream) {
    int descriptor = fileno(stream);
    return descriptor >= 0 && isatty(descriptor) == 1;
}

void ClearWriteError() { errno = 0; }

std::string DescribeFailedWrite() { return strerror(errno); }

const char* LineEndOf(FILE*) { return "\n"; }

namespace {

// The system calls themselves, not the C library's write and writev: those
// are cancellation points, and in a process that has ever started a thread
// (the index file's readers) they switch cancellation on and off around each
// call, which a listing that writes every line on its own pays once a line.
// Nothing here is ever cancelled.
ssize_t WriteCall(int descriptor, const void* bytes, size_t length) {
    return static_cast<ssize_t>(syscall(SYS_write, descriptor, bytes, length));
}

ssize_t WritevCall(int descriptor, const struct iovec* pieces, int count) {
    return static_cast<ssize_t>(syscall(SYS_writev, descriptor, pieces, count));
}

}  // namespace

int WriteLineDirectly(FILE* stream, char* text, size_t length, bool room) {
    // Only standard output, whose position nothing asks of the stream, and
    // only when the stream holds no bytes of its own that would then come
    // after the line.
    if (stream != stdout || __fpending(stream) != 0) return -1;
    int descriptor = fileno(stream);
    if (descriptor < 0) return -1;
    static char newline = '\n';
    struct iovec pieces[2] = {{text, length}, {&newline, 1}};
    if (room) {
        text[length] = '\n';
        pieces[0].iov_len = length + 1;
        pieces[1].iov_len = 0;
    }
    int first = 0;
    while (first < 2) {
        ssize_t written = pieces[1].iov_len == 0 ? WriteCall(descriptor, pieces[first].iov_base, pieces[first].iov_len)
                                                 : WritevCall(descriptor, pieces + first, 2 - first);
        if (written < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        // A short write (a signal, a pipe's room) goes on from where it stopped.
        size_t done = static_cast<size_t>(written);
        while (first < 2 && done >= pieces[first].iov_len) {
            done -= pieces[first].iov_len;
            ++first;
        }
        if (first < 2) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + done;
            pieces[first].iov_len -= done;
        }
    }
    return 1;
}
