// POSIX shell folders: the Windows profile is the folder that USERPROFILE
// names (a mounted disk's user folder, or a Wine prefix's), and each store's
// folder is the first of its known layouts that exists there.
#include "platform/ShellFolders.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/PathResolve.h"

namespace {

struct CFolderCandidates {
    int32_t Id;
    const char* Paths[4];
};

// Newest layout first.
const CFolderCandidates Candidates[] = {
    {0x20,
     {"AppData/Local/Microsoft/Windows/INetCache", "AppData/Local/Microsoft/Windows/Temporary Internet Files",
      "Local Settings/Temporary Internet Files", nullptr}},
    {0x21,
     {"AppData/Local/Microsoft/Windows/INetCookies", "AppData/Roaming/Microsoft/Windows/Cookies", "Cookies",
      nullptr}},
    {0x22, {"AppData/Local/Microsoft/Windows/History", "Local Settings/History", nullptr, nullptr}},
};

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool GetShellFolderPath(char* buffer, int32_t id) {
    const char* profile = getenv("USERPROFILE");
    if (profile == nullptr || *profile == '\0' || !IsDirectory(profile)) return false;
    std::string base = profile;
    if (base.back() != '/') base += '/';

    for (const CFolderCandidates& store : Candidates) {
        if (store.Id != id) continue;
        for (const char* candidate : store.Paths) {
            if (candidate == nullptr) break;
            std::string spelled;
            // Resolve below the profile only: the profile is taken as it is given.
            if (!ResolvePathIgnoringCase(candidate, spelled, base)) continue;
            std::string path = base + spelled;
            if (!IsDirectory(path) || path.size() >= PATH_BUFFER_SIZE) continue;
            memcpy(buffer, path.c_str(), path.size() + 1);
            return true;
        }
    }
    return false;
}
