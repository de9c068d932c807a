/*
 * Walks a path component by component, growing a result in the spelling found on disk. An exact
 * match is taken first; a folder is scanned only when that check fails. Since each lookup starts
 * from the result so far, a corrected folder name carries over to everything below it.
 */
#include "platform/posix/PathResolve.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace {

bool Exists(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link counts as present even when its target is
    // gone.
    return lstat(path.c_str(), &info) == 0;
}

// The entry of folder whose name equals name without regard to case.
bool FindIgnoringCase(const std::string& folder, const std::string& name, std::string& found) {
    DIR* directory = opendir(folder.empty() ? "." : folder.c_str());
    if (directory == nullptr) return false;
    bool matched = false;
    while (struct dirent* entry = readdir(directory)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = entry->d_name;
            matched = true;
            break;
        }
    }
    closedir(directory);
    return matched;
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

bool ResolvePathIgnoringCase(const std::string& path, std::string& resolved, const std::string& base) {
    bool absolute = !path.empty() && path[0] == '/';
    std::string result = absolute ? "/" : "";
    size_t position = absolute ? 1 : 0;
    // Names are looked up on disk below base; an absolute path needs none.
    const std::string prefix = absolute ? "" : base;
    while (position <= path.size()) {
        size_t end = path.find('/', position);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(position, end - position);
        position = end + 1;
        // Doubled and trailing slashes give empty components: "a//b/" is walked as "a/b", and an
        // empty path succeeds with an empty result.
        if (component.empty()) continue;

        std::string candidate = Join(result, component);
        if (component == "." || component == ".." || Exists(prefix + candidate)) {
            result = candidate;
            continue;
        }
        std::string spelled;
        if (!FindIgnoringCase(prefix + result, component, spelled)) return false;
        result = Join(result, spelled);
    }
    // Written only on success, so a failed call leaves the caller's string alone.
    resolved = result;
    return true;
}
