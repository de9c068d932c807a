#include "platform/OutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void FromStat(const struct stat& info, CFileIdentity& identity) {
    identity.Device = static_cast<uint64_t>(info.st_dev);
    identity.File = static_cast<uint64_t>(info.st_ino);
    identity.Regular = S_ISREG(info.st_mode);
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
    int descriptor = mkostemp(name.data(), O_CLOEXEC);
    if (descriptor < 0) {
        error = strerror(errno);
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
    }
    return stream;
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

void OpenClosedStandardStreams() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // open takes the lowest free descriptor: this one.
        int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != descriptor) {
            dup2(opened, descriptor);
            close(opened);
        }
    }
}
