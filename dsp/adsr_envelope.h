// A frame-counting envelope: attack, decay, a timed sustain (hold) and a linear release.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "dsp/float32.h"

class AdsrEnvelope {
public:
    AdsrEnvelope() = default;

    void trigger();
    void release();
    void legato();
    bool isFinished() const;
    float next();

    // Set by the owner.
    int32_t attackFrames = 0;
    int32_t decayFrames = 0;
    int32_t holdFrames = 0;
    int32_t releaseFrames = 0;
    float sustainLevel = 0.0f;

    // The envelope's own state; a new envelope counts as finished.
    float level = 0.0f;
    int32_t counter = 2147483647;
    bool released = true;

private:
    // Phase boundaries are summed in 64 bits so that huge lengths cannot overflow.
    int64_t attackDecayFrames() const {
        return static_cast<int64_t>(attackFrames) + static_cast<int64_t>(decayFrames);
    }
    // The counter saturates instead of wrapping when a length is near the int32 limit.
    void stepCounter() {
        if (counter < std::numeric_limits<int32_t>::max()) ++counter;
    }
};

inline void AdsrEnvelope::trigger() {
    counter = 0;
    released = false;
}

inline void AdsrEnvelope::release() {
    if (released) return;
    counter = 0;
    released = true;
}

inline void AdsrEnvelope::legato() {
    // Never below 0, so the counter cannot go negative even with negative lengths.
    if (!released && counter > attackDecayFrames())
        counter = static_cast<int32_t>(std::max<int64_t>(0, attackDecayFrames()));
}

inline bool AdsrEnvelope::isFinished() const { return released && counter > releaseFrames; }

inline float AdsrEnvelope::next() {
    if (released) {
        if (counter > releaseFrames) return 0.0f;
        // A release length of 0 yields its single frame at 0.0 instead of dividing 0 by 0.
        const float value =
            releaseFrames > 0
                ? f32((1.0 - static_cast<double>(counter) / static_cast<double>(releaseFrames)) *
                      static_cast<double>(level))
                : 0.0f;
        stepCounter();
        return value;
    }
    double x;
    if (counter < attackFrames) {
        x = static_cast<double>(counter) / static_cast<double>(attackFrames);
    } else {
        x = static_cast<double>(sustainLevel);
        if (counter < attackDecayFrames()) {
            // decayFrames > 0 here, since attackFrames <= counter < attackFrames + decayFrames.
            x = x + (1.0 - static_cast<double>(static_cast<int64_t>(counter) - attackFrames) / static_cast<double>(decayFrames)) *
                        (1.0 - x);
        }
    }
    level = f32(x);
    stepCounter();
    if (counter > attackDecayFrames() + static_cast<int64_t>(holdFrames)) {
        counter = 0;
        released = true;
    }
    return level;
}
