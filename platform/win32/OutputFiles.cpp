// Windows: identities from the volume's serial number and the file index,
// the new file made with CREATE_NEW, the rename with MoveFileEx.
#include "platform/OutputFiles.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

namespace {

// The system's error in the same words as on other systems where there are such.
std::string DescribeError(DWORD error) {
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return strerror(ENOSPC);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return strerror(EEXIST);
    case ERROR_ACCESS_DENIED: return strerror(EACCES);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return strerror(ENOENT);
    default: return "Windows error " + std::to_string(error);
    }
}

bool FromHandle(HANDLE handle, CFileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info {};
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
    DWORD type = GetFileType(handle);
    identity.Regular = type == FILE_TYPE_DISK;
    if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
        // A console or a pipe: no file any input could be.
        identity.Device = UINT64_MAX;
        identity.File = reinterpret_cast<uintptr_t>(handle);
        return true;
    }
    identity.Regular = !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    identity.Device = info.dwVolumeSerialNumber;
    identity.File = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

}  // namespace

bool IdentifyFile(const std::string& path, CFileIdentity& identity) {
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool known = FromHandle(handle, identity);
    CloseHandle(handle);
    return known;
}

bool IdentifyStream(FILE* stream, CFileIdentity& identity) {
    int descriptor = _fileno(stream);
    if (descriptor < 0) return false;
    return FromHandle(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), identity);
}

FILE* CreateFileBeside(const std::string& target, std::string& path, std::string& error) {
    DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[16];
        snprintf(tag, sizeof tag, "%08lx", static_cast<unsigned long>(seed + attempt * 7919u));
        std::string name = target + ".part-" + tag;
        HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD cause = GetLastError();
            if (cause == ERROR_FILE_EXISTS || cause == ERROR_ALREADY_EXISTS) continue;
            error = DescribeError(cause);
            return nullptr;
        }
        int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
        FILE* stream = descriptor >= 0 ? _fdopen(descriptor, "wb") : nullptr;
        if (stream == nullptr) {
            error = strerror(errno);
            if (descriptor >= 0) _close(descriptor); else CloseHandle(handle);
            DeleteFileA(name.c_str());
            return nullptr;
        }
        path = name;
        return stream;
    }
    error = DescribeError(ERROR_FILE_EXISTS);
    return nullptr;
}

bool MoveIntoPlace(const std::string& from, const std::string& to, bool replace, std::string& error) {
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExA(from.c_str(), to.c_str(), flags)) return true;
    error = DescribeError(GetLastError());
    return false;
}

bool CloseWritten(FILE* stream, std::string& error) {
    SetLastError(ERROR_SUCCESS);
    bool written = fflush(stream) == 0 && !ferror(stream);
    if (written && !FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))))) written = false;
    DWORD cause = GetLastError();
    if (fclose(stream) != 0 && written) {
        written = false;
        cause = GetLastError();
    }
    if (!written) error = DescribeError(cause == ERROR_SUCCESS ? ERROR_DISK_FULL : cause);
    return written;
}

void RemoveFile(const std::string& path) { DeleteFileA(path.c_str()); }

// Windows has no file without a name: the output is written under a name
// beside its own (CreateFileBeside).
FILE* CreateUnnamedFileBeside(const std::string&, std::string& error) {
    error = "no unnamed files on this system";
    return nullptr;
}

bool NameUnnamedFile(FILE* stream, const std::string&, bool, bool& written, std::string& error) {
    fclose(stream);
    written = false;
    error = "no unnamed files on this system";
    return false;
}

bool OpenClosedStandardStreams() {
    // A closed standard handle gives the runtime's stream no descriptor;
    // writes to it then fail quietly, and no file takes its place.
    bool outputClosed = _fileno(stdout) < 0;
    if (_fileno(stdin) < 0) freopen("NUL", "rb", stdin);
    if (outputClosed) freopen("NUL", "wb", stdout);
    if (_fileno(stderr) < 0) freopen("NUL", "wb", stderr);
    return outputClosed;
}

// A console's Ctrl-C ends the process at once; the part file stays, under a
// name that says it is no result.
void RemoveOnInterrupt(const std::string&) {}
void ForgetOnInterrupt(const std::string&) {}

FILE* CreateNewFile(const std::string& path, std::string& error) {
    int descriptor = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (descriptor < 0) {
        error = strerror(errno);
        return nullptr;
    }
    FILE* stream = _fdopen(descriptor, "wb");
    if (stream == nullptr) {
        error = strerror(errno);
        _close(descriptor);
    }
    return stream;
}
