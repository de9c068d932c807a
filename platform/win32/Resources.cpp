// Windows resources: the string table and the version block compiled into
// the executable from its resource script in res/ (res/Brindlewick.rc for the
// listing), read through the system's own services.
#include "platform/Resources.h"

#include "platform/win32/LeanWindows.h"

// winver.h is left out by the lean windows.h.
#include <winver.h>

namespace {

// Longer than any string of the table; LoadStringA cuts at the buffer.
constexpr int STRING_BUFFER_SIZE = 4096;

}  // namespace

bool LoadStringResource(uint32_t id, std::string& text) {
    char buffer[STRING_BUFFER_SIZE];
    int length = LoadStringA(GetModuleHandleA(nullptr), id, buffer, sizeof buffer);
    if (length <= 0) return false;
    text.assign(buffer, static_cast<size_t>(length));
    return true;
}

bool QueryModulePath(char* buffer, uint32_t size) {
    if (size == 0) return false;
    DWORD length = GetModuleFileNameA(nullptr, buffer, size);
    // A path that fills the buffer was cut.
    return length > 0 && length < size;
}

uint32_t QueryVersionBlockSize(const char* path) {
    if (path == nullptr) return 0;
    DWORD unused = 0;
    return GetFileVersionInfoSizeA(path, &unused);
}

bool ReadVersionBlock(const char* path, uint32_t size, void* block) {
    if (path == nullptr || block == nullptr) return false;
    return GetFileVersionInfoA(path, 0, size, block) != 0;
}

bool QueryVersionValue(const void* block, const char* subBlock, const char** value, uint32_t* length) {
    void* found = nullptr;
    UINT count = 0;
    if (!VerQueryValueA(block, subBlock, &found, &count)) return false;
    *value = static_cast<const char*>(found);
    *length = count;
    return true;
}
