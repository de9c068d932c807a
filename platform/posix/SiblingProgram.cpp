#include "platform/SiblingProgram.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {
// Set for the program handed over to, so that two programs that both lack
// what the other is thought to have cannot hand the run back and forth.
const char HANDED_OVER[] = "BRINDLEWICK_HANDED_OVER";
}  // namespace

void RunSiblingProgram(const char* name, char** argv) {
    if (getenv(HANDED_OVER) != nullptr) return;
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return;
    std::string folder(self, static_cast<size_t>(length));
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return;
    folder.resize(slash);
    // Installed: bin/ and libexec/brindlewick/; in the build folder: side by side.
    for (const std::string& candidate : {folder + "/../libexec/brindlewick/" + name, folder + "/" + name}) {
        if (access(candidate.c_str(), X_OK) != 0) continue;
        setenv(HANDED_OVER, "1", 1);
        execv(candidate.c_str(), argv);
        unsetenv(HANDED_OVER);  // it could not be started: go on without it
    }
}

bool HasSiblingPrograms() { return true; }
