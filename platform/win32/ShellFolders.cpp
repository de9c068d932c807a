// Windows shell folders: the shell's special-folder service itself.
#include "platform/ShellFolders.h"

#include <windows.h>
#include <shlobj.h>

bool GetShellFolderPath(char* buffer, int32_t id) {
    LPITEMIDLIST list = nullptr;
    if (SHGetSpecialFolderLocation(nullptr, id, &list) != S_OK) return false;
    bool found = SHGetPathFromIDListA(list, buffer) != FALSE;
    // The shell allocated the list and the caller owns it, so it goes back through the shell's
    // allocator, even when no path came of it.
    IMalloc* allocator = nullptr;
    if (SHGetMalloc(&allocator) == S_OK) {
        allocator->Free(list);
        allocator->Release();
    }
    return found;
}
