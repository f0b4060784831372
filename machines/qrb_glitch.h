// qrb_glitch: triggered stutter effects: gate, loop, sample-and-hold with bit reduction, stretch.
#pragma once

#include <cstdint>
#include <vector>

#include "machines/machine.h"
#include "song/effect_parameters.h"
#include "song/song_image.h"

class QrbGlitch final : public MachineKind<QrbGlitch> {
public:
    using enum glitch_row::Byte;
    enum Behaviour : uint8_t { Off = 0, Gate, Loop, SampleAndHold, Stretch };
    static constexpr int kRowBytes = static_cast<int>(glitch_row::kParameters.size());
    static constexpr int kNoTrigger = 255;
    static constexpr int kCaptureFrames = 132300;   // three seconds
    static constexpr int kLoopCaptureFrames = 44100;
    static constexpr int kStretchCaptureFrames = 88200;

    explicit QrbGlitch(const MachineBlock& block);
    // A copy's capture buffer is whole, with the frames that can still be heard copied (also
    // from a keepsake).
    QrbGlitch(const QrbGlitch& other) : QrbGlitch(other, kCaptureFrames) {}
    QrbGlitch& operator=(const QrbGlitch& other);
    void tick() override;
    int work(float* block, int frames, float gain) override;
    // Keeps only the frames that can still be heard.
    std::unique_ptr<Machine> keepsake() const override;
    size_t stateBytes() const override { return sizeof(*this) + capture.size() * sizeof(float); }

private:
    // A copy whose capture buffer holds `captureFrames` frames.
    QrbGlitch(const QrbGlitch& other, size_t captureFrames);
    // Frames of the capture that a loop or stretch can still read: those it has written since
    // its trigger (each reads only what it captured, and the frames from 88,200 on are never
    // written). A new trigger captures from frame 0 again before anything is read.
    size_t liveCaptureFrames() const;
    void gate(float* frame, uint32_t n) const;
    void loop(float* frame, uint32_t n);
    void sampleAndHold(float* frame, uint32_t n, double gain);
    void stretch(float* frame, uint32_t n);

    int32_t pendingTrigger = kNoTrigger;
    uint8_t behaviour = Off;
    uint32_t frameCounter = 0;
    std::vector<float> capture;  // interleaved stereo, kCaptureFrames frames (a keepsake's: the live ones)
    float readA = 0.0f;          // the grain fading in
    float readB = 0.0f;          // the grain fading out
    float grainStart = 0.0f;
    int fadeStep = 0;
    float heldLeft = 0.0f;
    float heldRight = 0.0f;
};
