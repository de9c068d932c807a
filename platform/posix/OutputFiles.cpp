#include "platform/OutputFiles.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The signals that end a run from outside (Ctrl-C, a kill, a closed terminal).
const int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void FromStat(const struct stat& info, CFileIdentity& identity) {
    identity.Device = static_cast<uint64_t>(info.st_dev);
    identity.File = static_cast<uint64_t>(info.st_ino);
    identity.Regular = S_ISREG(info.st_mode);
}

// A stream writing to descriptor, which it then owns; null (the descriptor
// closed, error set) when none can be made.
FILE* WritingStream(int descriptor, std::string& error) {
    FILE* stream = fdopen(descriptor, "wb");
    if (stream == nullptr) {
        error = strerror(errno);
        close(descriptor);
    }
    return stream;
}

}  // namespace

bool IdentifyFile(const std::string& path, CFileIdentity& identity) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    FromStat(info, identity);
    return true;
}

bool IdentifyStream(FILE* stream, CFileIdentity& identity) {
    struct stat info {};
    int descriptor = fileno(stream);
    if (descriptor < 0 || fstat(descriptor, &info) != 0) return false;
    FromStat(info, identity);
    return true;
}

FILE* CreateFileBeside(const std::string& target, std::string& path, std::string& error) {
    std::vector<char> name(target.begin(), target.end());
    static const char suffix[] = ".part-XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    // The file is made and marked for removal on an interrupt with the
    // interrupts held back, so that none can come between the two and leave
    // the file behind; one that came meanwhile arrives when they are let go.
    sigset_t interrupts, before;
    sigemptyset(&interrupts);
    for (int signal : INTERRUPTS) sigaddset(&interrupts, signal);
    pthread_sigmask(SIG_BLOCK, &interrupts, &before);
    int descriptor = mkostemp(name.data(), O_CLOEXEC);
    if (descriptor >= 0) RemoveOnInterrupt(name.data());
    int cause = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (descriptor < 0) {
        error = strerror(cause);
        return nullptr;
    }
    path = name.data();
    // mkstemp makes it private; the result gets the mode any new file gets.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    FILE* stream = fdopen(descriptor, "wb");
    if (stream == nullptr) {
        error = strerror(errno);
        ::close(descriptor);
        unlink(path.c_str());
        ForgetOnInterrupt(path);
    }
    return stream;
}

FILE* CreateUnnamedFileBeside(const std::string& target, std::string& error) {
#if defined(O_TMPFILE)
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    // The mode is that of any new file (the umask applies).
    int descriptor = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        error = strerror(errno);
        return nullptr;
    }
    return WritingStream(descriptor, error);
#else
    (void)target;
    error = strerror(EOPNOTSUPP);
    return nullptr;
#endif
}

namespace {

// A name for the open unnamed file: through /proc, which any user may use,
// else by the descriptor itself (which needs the right to read any file).
int LinkDescriptor(int descriptor, const std::string& name) {
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", descriptor);
    if (linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return -1;
#if defined(AT_EMPTY_PATH)
    return linkat(descriptor, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
#else
    return -1;
#endif
}

}  // namespace

bool NameUnnamedFile(FILE* stream, const std::string& to, bool replace, bool& written, std::string& error) {
    errno = 0;
    written = fflush(stream) == 0 && !ferror(stream);
    if (written && fsync(fileno(stream)) != 0 && errno != EINVAL && errno != EROFS) written = false;
    int cause = errno;
    bool named = false;
    if (written) {
        named = LinkDescriptor(fileno(stream), to) == 0;
        cause = errno;
        if (!named && cause == EEXIST && replace) {
            // Named beside the old file first, then renamed over it in one
            // step (only for that moment does the file have a name of its own).
            for (int attempt = 0; attempt < 16 && !named; ++attempt) {
                std::vector<char> name(to.begin(), to.end());
                static const char suffix[] = ".part-XXXXXX";
                name.insert(name.end(), suffix, suffix + sizeof suffix);
                int reserved = mkostemp(name.data(), O_CLOEXEC);
                if (reserved < 0) {
                    cause = errno;
                    break;
                }
                ::close(reserved);
                unlink(name.data());
                if (LinkDescriptor(fileno(stream), name.data()) != 0) {
                    cause = errno;
                    if (cause == EEXIST) continue;
                    break;
                }
                named = rename(name.data(), to.c_str()) == 0;
                cause = errno;
                if (!named) {
                    unlink(name.data());
                    break;
                }
            }
        }
    }
    // Every byte is on the disk already (fsync): the close loses nothing.
    fclose(stream);
    if (!named) error = strerror(cause != 0 ? cause : EIO);
    return named;
}

bool MoveIntoPlace(const std::string& from, const std::string& to, bool replace, std::string& error) {
    if (!replace) {
        // A second name that fails when to exists: nothing that appeared
        // there during the run is replaced.
        if (link(from.c_str(), to.c_str()) == 0) {
            unlink(from.c_str());
            return true;
        }
        if (errno == EEXIST) {
            error = strerror(errno);
            return false;
        }
        // File systems without hard links (FAT, some network ones): the
        // check made before the run has to do.
        struct stat info {};
        if (lstat(to.c_str(), &info) == 0) {
            error = strerror(EEXIST);
            return false;
        }
    }
    if (rename(from.c_str(), to.c_str()) != 0) {
        error = strerror(errno);
        return false;
    }
    return true;
}

bool CloseWritten(FILE* stream, std::string& error) {
    errno = 0;
    bool written = fflush(stream) == 0 && !ferror(stream);
    if (written && fsync(fileno(stream)) != 0 && errno != EINVAL && errno != EROFS) written = false;
    int cause = errno;
    if (fclose(stream) != 0 && written) {
        written = false;
        cause = errno;
    }
    if (!written) error = strerror(cause != 0 ? cause : EIO);
    return written;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

bool OpenClosedStandardStreams() {
    bool outputClosed = false;
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        if (descriptor == 1) outputClosed = true;
        // open takes the lowest free descriptor: this one.
        int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != descriptor) {
            dup2(opened, descriptor);
            close(opened);
        }
    }
    return outputClosed;
}

namespace {

// The paths are copied here whole, so that the handler needs no allocation.
constexpr size_t REMOVED_SLOTS = 2;
constexpr size_t REMOVED_PATH_SIZE = 4096;
char RemovedPaths[REMOVED_SLOTS][REMOVED_PATH_SIZE];
volatile sig_atomic_t RemovedInUse[REMOVED_SLOTS];

void RemoveAndEnd(int signal) {
    for (size_t slot = 0; slot < REMOVED_SLOTS; ++slot)
        if (RemovedInUse[slot]) unlink(RemovedPaths[slot]);
    // Ended by the same signal, as the caller expects.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

void RemoveOnInterrupt(const std::string& path) {
    if (path.size() >= REMOVED_PATH_SIZE) return;
    for (size_t slot = 0; slot < REMOVED_SLOTS; ++slot) {
        if (RemovedInUse[slot]) continue;
        memcpy(RemovedPaths[slot], path.c_str(), path.size() + 1);
        RemovedInUse[slot] = 1;
        static bool installed = false;
        if (!installed) {
            for (int signal : INTERRUPTS) {
                struct sigaction action {};
                sigaction(signal, nullptr, &action);
                if (action.sa_handler == SIG_IGN) continue;  // ignored by the caller's wish
                action.sa_handler = RemoveAndEnd;
                sigemptyset(&action.sa_mask);
                action.sa_flags = 0;
                sigaction(signal, &action, nullptr);
            }
            installed = true;
        }
        return;
    }
}

void ForgetOnInterrupt(const std::string& path) {
    for (size_t slot = 0; slot < REMOVED_SLOTS; ++slot)
        if (RemovedInUse[slot] && path == RemovedPaths[slot]) RemovedInUse[slot] = 0;
}

FILE* CreateNewFile(const std::string& path, std::string& error) {
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (descriptor < 0) {
        error = strerror(errno);
        return nullptr;
    }
    return WritingStream(descriptor, error);
}
