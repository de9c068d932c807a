// POSIX resources: the string table and a version block compiled into the
// program from the same sources as the Windows resource script.
#include "platform/Resources.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "BuildSettings.h"

namespace {

struct CStringEntry {
    uint32_t Id;
    const char* Text;
};

const CStringEntry StringTable[] = {
#define STRING_ENTRY(id, text) {id, text},
#include "res/StringTable.def"
#undef STRING_ENTRY
};

// The version block: pairs of a sub-block path, spelled as the Windows
// resource spells it, and its value, each NUL-terminated; an empty path ends it.
#define VERSION_PATH "\\StringFileInfo\\040904b0\\"
const char VersionBlock[] =
    VERSION_PATH "ProductName\0" BRINDLEWICK_PRODUCT_NAME "\0"
    VERSION_PATH "FileVersion\0" BRINDLEWICK_FILE_VERSION "\0"
    VERSION_PATH "ProductVersion\0" BRINDLEWICK_PRODUCT_VERSION "\0"
    VERSION_PATH "LegalCopyright\0" BRINDLEWICK_COPYRIGHT "\0"
    VERSION_PATH "CompanyName\0" "The Brindlewick developers\0"
    VERSION_PATH "FileDescription\0" "Internet Explorer URL cache lister\0"
    "\0";
#undef VERSION_PATH

bool IsRunningProgram(const char* path) {
    char self[4096];
    if (!QueryModulePath(self, sizeof self)) return false;
    return strcmp(self, path) == 0;
}

}  // namespace

bool LoadStringResource(uint32_t id, std::string& text) {
    for (const CStringEntry& entry : StringTable) {
        if (entry.Id == id) {
            text = entry.Text;
            return true;
        }
    }
    return false;
}

bool QueryModulePath(char* buffer, uint32_t size) {
    if (size == 0) return false;
    ssize_t length = readlink("/proc/self/exe", buffer, size - 1);
    if (length <= 0) return false;
    buffer[length] = '\0';
    return true;
}

uint32_t QueryVersionBlockSize(const char* path) {
    return path != nullptr && IsRunningProgram(path) ? static_cast<uint32_t>(sizeof VersionBlock) : 0;
}

bool ReadVersionBlock(const char* path, uint32_t size, void* block) {
    if (block == nullptr || size < sizeof VersionBlock || QueryVersionBlockSize(path) == 0) return false;
    memcpy(block, VersionBlock, sizeof VersionBlock);
    return true;
}

bool QueryVersionValue(const void* block, const char* subBlock, const char** value, uint32_t* length) {
    const char* entry = static_cast<const char*>(block);
    while (*entry != '\0') {
        const char* text = entry + strlen(entry) + 1;
        if (strcasecmp(entry, subBlock) == 0) {
            *value = text;
            *length = static_cast<uint32_t>(strlen(text) + 1);
            return true;
        }
        entry = text + strlen(text) + 1;
    }
    return false;
}
