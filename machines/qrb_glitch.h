// qrb_glitch: triggered stutter effects: gate, loop, sample-and-hold with bit reduction, stretch.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/machine.h"
#include "engine/song_image.h"

class QrbGlitch final : public MachineKind<QrbGlitch> {
public:
    // Row bytes. Byte 0 is a trigger, not a level: every row that sets it restarts a behaviour.
    enum Byte {
        GlitchTrigger = 0,
        GateLength,     // open half and closed half, each byte × 88 frames
        LoopLength,     // byte × 88 frames
        LoopDirection,  // 0 forward, 1 back and forth
        HoldBits,       // quantisation step 2^byte / 65,536
        HoldPeriod,     // a new held value every byte frames
        StretchSpeed,   // the grain start advances byte / 254 frames per frame
        StretchGrain,   // a new grain every byte × 8 frames
    };
    enum Behaviour : uint8_t { Off = 0, Gate, Loop, SampleAndHold, Stretch };
    static constexpr int kRowBytes = 8;
    static constexpr int kNoTrigger = 255;
    static constexpr int kCaptureFrames = 132300;   // three seconds
    static constexpr int kLoopCaptureFrames = 44100;
    static constexpr int kStretchCaptureFrames = 88200;

    explicit QrbGlitch(const MachineBlock& block);
    void tick() override;
    int work(float* block, int frames, float gain) override;

private:
    void gate(float* frame, uint32_t n) const;
    void loop(float* frame, uint32_t n);
    void sampleAndHold(float* frame, uint32_t n, double gain);
    void stretch(float* frame, uint32_t n);

    int32_t pendingTrigger = kNoTrigger;
    uint8_t behaviour = Off;
    uint32_t frameCounter = 0;
    std::vector<float> capture;  // interleaved stereo, kCaptureFrames frames
    float readA = 0.0f;          // the grain fading in
    float readB = 0.0f;          // the grain fading out
    float grainStart = 0.0f;
    int fadeStep = 0;
    float heldLeft = 0.0f;
    float heldRight = 0.0f;
};
