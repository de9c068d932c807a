/*
 * Leaves streams as they are for binary mode, and requests a larger capacity for FIFOs where
 * F_SETPIPE_SZ exists, ignoring refusal.
 */
#include "platform/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void SetBinaryMode(FILE*) {}

void WidenPipe(FILE* stream, size_t bytes) {
#if defined(F_SETPIPE_SZ)
    struct stat info {};
    int descriptor = fileno(stream);
    if (fstat(descriptor, &info) == 0 && S_ISFIFO(info.st_mode)) fcntl(descriptor, F_SETPIPE_SZ, static_cast<int>(bytes));
#else
    (void)stream;
    (void)bytes;
#endif
}
