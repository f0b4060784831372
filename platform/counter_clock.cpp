// The steady clock as a CounterClock.
#include "platform/counter_clock.h"

#include <chrono>

namespace {

class SteadyCounterClock final : public CounterClock {
public:
    int64_t now() const override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    // now counts nanoseconds, so the rate is 10^9 per second.
    int64_t frequency() const override { return 1'000'000'000; }
};

}  // namespace

const CounterClock& steadyCounterClock() {
    // Built once, on the first call; C++ makes that initialisation thread-safe.
    static const SteadyCounterClock clock;
    return clock;
}
