// A monotonic counter and its rate per second: the time base of the position displays.
#pragma once

#include <cstdint>

class CounterClock {
public:
    virtual ~CounterClock() = default;
    virtual int64_t now() const = 0;
    virtual int64_t frequency() const = 0;
};

// The system's steady clock, counting nanoseconds.
const CounterClock& steadyCounterClock();
