// A frame-counting envelope: attack, decay, a timed sustain (hold) and a linear release.
#pragma once

#include <cstdint>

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
};
