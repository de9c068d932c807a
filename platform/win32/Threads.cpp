#include "platform/Threads.h"

#include "platform/win32/LeanWindows.h"

unsigned UsableProcessorCount() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
}

// The Windows build runs everything on one thread.
void LowerThisThreadsPriority(int) {}
