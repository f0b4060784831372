// A frame-counting envelope whose sustain lasts a set time: a linear attack from 0 to 1, a
// linear decay to the sustain level, the hold at that level, then a linear release from the
// last level. The lengths come with every frame, so changes reach a sounding note.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dsp/float32.h"

class TimedEnvelope {
public:
    struct Lengths {
        uint32_t attack = 0;   // frames
        uint32_t decay = 0;
        uint32_t hold = 0;     // frames at the sustain level before the release starts by itself
        uint32_t release = 0;  // 0: no release ever starts, and one under way ends at once
        double sustain = 0.0;  // level, 0 .. 1
    };

    // From silence, not releasing.
    void start();
    // Starts a release of `frames` frames; a release under way is not restarted.
    void release(uint32_t frames) {
        if (releaseCountdown == 0) releaseCountdown = frames;
    }
    // Sets `gain` for the next frame; false, leaving it, once the release has run out: the
    // envelope is over and that frame is not played.
    bool next(const Lengths& lengths, double& gain);

    float level = 0.0f;  // the last value before the release, which the release scales down
    uint32_t attackCounter = 0;
    uint32_t decayCounter = 0;
    uint32_t holdCounter = 0;
    uint32_t releaseCountdown = 0;  // frames of the release still to come; 0: not releasing
};

inline void TimedEnvelope::start() {
    level = 0.0f;
    attackCounter = decayCounter = holdCounter = 0;
    releaseCountdown = 0;
}

inline bool TimedEnvelope::next(const Lengths& lengths, double& gain) {
    if (releaseCountdown > 0) {
        const uint32_t c = releaseCountdown;
        releaseCountdown = c - 1;
        if (releaseCountdown == 0 || lengths.release == 0) return false;
        // A release shortened under way holds the factor at 1 until the countdown is below it.
        const double factor = static_cast<double>(std::min(c, lengths.release)) / lengths.release;
        gain = factor * static_cast<double>(level);
        return true;
    }
    double e;
    if (attackCounter < lengths.attack) {
        e = static_cast<double>(attackCounter) / lengths.attack;
        ++attackCounter;
    } else if (decayCounter < lengths.decay) {
        const double t = static_cast<double>(decayCounter) / lengths.decay;
        ++decayCounter;
        e = lengths.sustain + (1.0 - t) * (1.0 - lengths.sustain);
    } else {
        e = lengths.sustain;
        if (holdCounter > lengths.hold) {
            releaseCountdown = lengths.release;
        } else {
            ++holdCounter;
        }
    }
    level = f32(e);
    gain = static_cast<double>(level);
    return true;
}
