#include "platform/Threads.h"

#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

unsigned UsableProcessorCount() {
    // The mask grows until it holds every processor the system numbers.
    for (int processors = 1024; processors <= (1 << 16); processors *= 4) {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (set == nullptr) break;
        size_t size = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(size, set);
        int done = sched_getaffinity(0, size, set);
        int count = done == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (done == 0) return count > 0 ? static_cast<unsigned>(count) : 1;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

void LowerThisThreadsPriority(int steps) {
#if defined(__linux__)
    // Linux keeps a nice value per thread, set through the thread's own id.
    id_t thread = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    int now = getpriority(PRIO_PROCESS, thread);
    if (now == -1 && errno != 0) return;
    setpriority(PRIO_PROCESS, thread, now + steps < 19 ? now + steps : 19);
#else
    (void)steps;
#endif
}
