/*
 * Loads a file's version block once, at construction, and looks up named strings in it. Load fills
 * the four texts through QueryValue, which callers can also use for other names.
 */
#include "app/VersionInfo.h"

#include <new>

#include "platform/Paths.h"
#include "platform/Resources.h"

namespace {
// Lookups go to this one string table; strings stored only under another key come back empty.
const char* const VALUE_PREFIX = "\\StringFileInfo\\040904B0\\";
}  // namespace

CVersionInfo::CVersionInfo()
    : ProductName("N/A"), FileVersion("N/A"), ProductVersion("N/A"), DottedFileVersion("N/A") {
    char path[PATH_BUFFER_SIZE];
    if (QueryModulePath(path, sizeof path)) Load(CString(path));
}

CVersionInfo::CVersionInfo(const CString& path)
    : ProductName("N/A"), FileVersion("N/A"), ProductVersion("N/A"), DottedFileVersion("N/A") {
    Load(path);
}

CVersionInfo::~CVersionInfo() = default;

void CVersionInfo::Load(const CString& path) {
    uint32_t size = QueryVersionBlockSize(path);
    if (size == 0) return;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<size_t>(size) + 1]);
    if (!block || !ReadVersionBlock(path, size, block.get())) return;
    // Must precede the lookups, which read VersionBlock. After an early return above, the texts
    // keep N/A; from here on a missing value becomes empty text.
    VersionBlock = std::move(block);

    ProductName = QueryValue("ProductName");
    FileVersion = QueryValue("FileVersion");
    DottedFileVersion = FileVersion;
    DottedFileVersion.Replace(", ", ".");
    ProductVersion = QueryValue("ProductVersion");
}

CString CVersionInfo::QueryValue(const CString& name) const {
    if (!VersionBlock) return CString();
    CString subBlock(VALUE_PREFIX);
    subBlock += name;
    const char* value = nullptr;
    uint32_t length = 0;
    if (QueryVersionValue(VersionBlock.get(), subBlock, &value, &length) && value != nullptr && length != 0)
        return CString(value);
    return CString();
}
