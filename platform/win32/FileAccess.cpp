// Windows file access: the C runtime's open with sharing, so that a file the
// browser holds open for writing can still be read.
#include "platform/FileAccess.h"

#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

FILE* AsFile(void* handle) { return static_cast<FILE*>(handle); }

// The loader reads in 128-byte pieces; a large buffer keeps that cheap.
constexpr size_t READ_BUFFER_SIZE = 1 << 20;

}  // namespace

CReadOnlyFile::~CReadOnlyFile() { Close(); }

// Closes whatever was open before, so one object can be reused for several files; after a failed
// open Handle stays null and the reading methods return 0 or false.
bool CReadOnlyFile::Open(const char* path) {
    Close();
    // Binary, random access, readers and writers not denied.
    errno = 0;
    FILE* file = _fsopen(path, "rbR", _SH_DENYNO);
    // The runtime may fail without setting errno; EIO stands in then, so that DescribeError never
    // takes a failed open for a success.
    Error = file == nullptr ? (errno != 0 ? errno : EIO) : 0;
    if (file == nullptr) return false;
    // The buffer has to be set before the first read on the stream.
    setvbuf(file, nullptr, _IOFBF, READ_BUFFER_SIZE);
    Handle = file;
    return true;
}

// False for a directory, a device or a pipe; size is then left unwritten, and Error is not
// touched.
bool CReadOnlyFile::GetSize(uint64_t* size) {
    if (Handle == nullptr) return false;
    struct _stat64 info {};
    if (_fstat64(_fileno(AsFile(Handle)), &info) != 0) return false;
    if ((info.st_mode & _S_IFMT) != _S_IFREG || info.st_size < 0) return false;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

size_t CReadOnlyFile::Read(void* buffer, size_t count) {
    if (Handle == nullptr) return 0;
    errno = 0;
    size_t got = fread(buffer, 1, count, AsFile(Handle));
    // A short count at the end of the file is no error: Error becomes 0 unless the stream's error
    // flag is set.
    Error = got < count && ferror(AsFile(Handle)) ? (errno != 0 ? errno : EIO) : 0;
    return got;
}

// Moves the one position that Read goes on from, so a later Read starts behind these bytes.
size_t CReadOnlyFile::ReadAt(uint64_t offset, void* buffer, size_t count) {
    if (Handle == nullptr) return 0;
    if (_fseeki64(AsFile(Handle), static_cast<__int64>(offset), SEEK_SET) != 0) {
        Error = errno != 0 ? errno : EIO;
        return 0;
    }
    return Read(buffer, count);
}

// The Windows build has no threads: one request.
size_t CReadOnlyFile::ReadFromStart(void* buffer, size_t count) { return ReadAt(0, buffer, count); }

// Error is kept, so DescribeError still answers after closing.
void CReadOnlyFile::Close() {
    if (Handle != nullptr) {
        fclose(AsFile(Handle));
        Handle = nullptr;
    }
}

std::string CReadOnlyFile::DescribeError() const { return Error != 0 ? strerror(Error) : std::string(); }

#include <windows.h>

// Backup semantics let a directory be opened too, and a link is looked at itself, not its target.
// On failure facts stays as it was.
bool LookAtFile(const std::string& path, CFileFacts& facts) {
    // Its attributes only: no read or write access is asked for.
    HANDLE handle = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool got = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!got) return false;
    facts = CFileFacts();
    facts.Regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    facts.Size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // The top bit is cleared to keep the signed Id from going negative.
    facts.Id = static_cast<int64_t>(((static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) &
                                    0x7FFFFFFFFFFFFFFFULL);
    auto time = [](const FILETIME& value) {
        CFileFacts::CTime out;
        uint64_t ticks = (static_cast<uint64_t>(value.dwHighDateTime) << 32) | value.dwLowDateTime;
        const uint64_t EPOCH = 116444736000000000ULL;  // 1970 in 100 ns since 1601
        // Times before 1970, a zero FILETIME among them, would wrap the unsigned subtraction; they
        // return without Known being set. 15000001 ticks past the epoch give 1 second and
        // 500000100 nanoseconds.
        if (ticks < EPOCH) return out;
        out.Known = true;
        out.Seconds = static_cast<int64_t>((ticks - EPOCH) / 10000000);
        out.Nanoseconds = static_cast<uint32_t>((ticks - EPOCH) % 10000000 * 100);
        return out;
    };
    facts.Modified = time(info.ftLastWriteTime);
    facts.Accessed = time(info.ftLastAccessTime);
    facts.Created = time(info.ftCreationTime);
    return true;
}
