// Real-time scheduling where the system grants it, else the best nice value.
#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace {

bool scheduleRealtime(int priority) {
    sched_param parameters{};
    parameters.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
}

}  // namespace

void raiseThreadPriority() {
    const int top = sched_get_priority_max(SCHED_FIFO);
    // sched_get_priority_max returns -1 on error, which skips this attempt. The top priority
    // succeeds only with privileges.
    if (top > 0 && scheduleRealtime(top)) return;
    rlimit limit{};
    // Without privileges, RLIMIT_RTPRIO caps the priority: a limit of 50 with a top of 99 asks for
    // 50.
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0 &&
        scheduleRealtime(static_cast<int>(std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(top))))) {
        return;
    }
    if (getrlimit(RLIMIT_NICE, &limit) == 0) {
        // A limit of 40 or more, RLIM_INFINITY included, gives -20. A limit of 0 gives 20, which
        // the check below never applies.
        const int lowestNice = 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
        // On Linux, PRIO_PROCESS with a thread id changes that thread alone.
        const id_t thread = static_cast<id_t>(gettid());
        if (lowestNice < getpriority(PRIO_PROCESS, thread)) setpriority(PRIO_PROCESS, thread, lowestNice);
    }
}

