#include "platform/StandardStreams.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

namespace {

// More than the longest line the program writes, escapes included, so that a
// line never leaves in pieces.
constexpr size_t STREAM_BUFFER_SIZE = 64 * 1024;

// Standard output and standard error, once switched to binary mode.
bool OwnLineEnds[2];

int SlotOf(FILE* stream) { return stream == stdout ? 0 : stream == stderr ? 1 : -1; }

}  // namespace

void PrepareStandardStreams() {
    FILE* const streams[] = {stdout, stderr};
    for (int slot = 0; slot < 2; ++slot) {
        FILE* stream = streams[slot];
        int descriptor = _fileno(stream);
        if (descriptor < 0) continue;
        fflush(stream);
        // In text mode the runtime turns each LF into CR LF through a small
        // buffer of its own; in binary mode the line leaves as it is built.
        if (_setmode(descriptor, _O_BINARY) != -1) OwnLineEnds[slot] = true;
        setvbuf(stream, nullptr, _IOFBF, STREAM_BUFFER_SIZE);
    }
}

bool IsTerminal(FILE* stream) {
    int descriptor = _fileno(stream);
    if (descriptor < 0) return false;
    // _isatty also says yes for NUL and other character devices; only a
    // console takes a console mode.
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

void ClearWriteError() {
    errno = 0;
    SetLastError(ERROR_SUCCESS);
}

std::string DescribeFailedWrite() {
    // The runtime's errno for a failed WriteFile depends on the runtime (a
    // pipe without a reader gives EINVAL under Wine); the system's own error
    // says what happened. A WriteFile that succeeds with fewer bytes than
    // asked, which the runtime takes as a failure, leaves no error: a full disk.
    DWORD error = GetLastError();
    switch (error) {
    case ERROR_SUCCESS:
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return strerror(ENOSPC);
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return strerror(EPIPE);
    case ERROR_INVALID_HANDLE: return strerror(EBADF);
    default: break;
    }
    return strerror(errno) + std::string(" (Windows error ") + std::to_string(error) + ")";
}

const char* LineEndOf(FILE* stream) {
    int slot = SlotOf(stream);
    return slot >= 0 && OwnLineEnds[slot] ? "\r\n" : "\n";
}

// The runtime's stream does the line end and the buffering here.
int WriteLineDirectly(FILE*, char*, size_t, bool) { return -1; }
