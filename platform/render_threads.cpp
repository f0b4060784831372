// The cores this process may run on, read once.
#include "platform/render_threads.h"

#include <sched.h>

#include <cstdlib>
#include <string_view>
#include <thread>

int offlineRenderThreads() {
    // The lambda runs once, on the first call; later calls return the stored count, so a later
    // change to LANTERN_THREADS has no effect. Any value other than exactly "1" or "2" falls
    // through to the core count.
    static const int threads = [] {
        if (const char* value = std::getenv("LANTERN_THREADS")) {
            if (std::string_view(value) == "1") return 1;
            if (std::string_view(value) == "2") return 2;
        }
        cpu_set_t set;
        CPU_ZERO(&set);
        // Counts only the cores in this process's affinity mask. hardware_concurrency() is used
        // only when the mask cannot be read; it reports 0 when unknown, which gives 1.
        if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set) >= 2 ? 2 : 1;
        return std::thread::hardware_concurrency() >= 2 ? 2 : 1;
    }();
    return threads;
}
