#include "FileAccess.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "PathResolve.h"

namespace {

FILE* AsFile(void* handle) { return static_cast<FILE*>(handle); }

// The loader reads in 128-byte pieces; a large buffer keeps that cheap.
constexpr size_t READ_BUFFER_SIZE = 1 << 20;

}  // namespace

CReadOnlyFile::~CReadOnlyFile() { Close(); }

bool CReadOnlyFile::Open(const char* path) {
    Close();
    FILE* file = fopen(path, "rb");
    if (file == nullptr && errno == ENOENT) {
        std::string resolved;
        if (ResolvePathIgnoringCase(path, resolved)) file = fopen(resolved.c_str(), "rb");
    }
    if (file == nullptr) return false;
    setvbuf(file, nullptr, _IOFBF, READ_BUFFER_SIZE);
    Handle = file;
    return true;
}

bool CReadOnlyFile::GetSize(uint64_t* size) {
    if (Handle == nullptr) return false;
    struct stat info {};
    if (fstat(fileno(AsFile(Handle)), &info) != 0) return false;
    if (!S_ISREG(info.st_mode) || info.st_size < 0) return false;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

size_t CReadOnlyFile::Read(void* buffer, size_t count) {
    if (Handle == nullptr) return 0;
    return fread(buffer, 1, count, AsFile(Handle));
}

void CReadOnlyFile::Close() {
    if (Handle != nullptr) {
        fclose(AsFile(Handle));
        Handle = nullptr;
    }
}
