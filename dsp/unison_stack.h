// The unison oscillator stacks of a synthesizer voice, rendered a chunk of frames at a time:
// three oscillators per copy, up to 32 detuned copies spread left and right, summed, averaged,
// and scaled by the amplitude envelope, with the filter cutoff of each frame beside them.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/oscillator_waveform.h"

inline constexpr int kStackOscillators = 3;
inline constexpr int kMaxUnisonCopies = 32;
inline constexpr int kUnisonChunkFrames = 64;

// One voice's stacks over one chunk. The voice fills the inputs; renderUnisonStacks advances
// the phases and fills the outputs.
struct UnisonChunk {
    template <class T>
    using ByFrame = std::array<T, kUnisonChunkFrames>;

    // Inputs.
    int copies = 1;          // 1 .. kMaxUnisonCopies
    int frames = 0;          // 1 .. kUnisonChunkFrames
    bool steady = false;     // every frame's increments equal frame 0's (no glide)
    std::array<Waveform, kStackOscillators> waveform{};
    std::array<double, kStackOscillators> level{};
    std::array<double*, kStackOscillators> phase{};  // the voice's phases by copy, in cycles: advanced here
    std::array<ByFrame<double>, kStackOscillators> increment{};  // cycles per frame, by frame
    std::array<double, kMaxUnisonCopies> detune{};       // extra cycles per frame, by copy
    std::array<double, kMaxUnisonCopies> weightLeft{};   // pan weights, by copy
    std::array<double, kMaxUnisonCopies> weightRight{};
    // The noise oscillators' draws, in the order (frame, copy, oscillator) that a frame-by-frame
    // loop makes them; nullptr when no oscillator plays noise.
    std::array<std::array<ByFrame<float>, kMaxUnisonCopies>, kStackOscillators>* noise = nullptr;
    float copyCount = 1.0f;  // f32(copies)
    double filterEnvAmount = 0.0;
    double cutoff = 0.0;
    double lfoAmount = 0.0;
    float minCutoffHz = 0.0f;
    float maxCutoffHz = 0.0f;
    ByFrame<float> lfoValues{};
    ByFrame<float> ampValues{};
    ByFrame<float> envValues{};

    // Outputs: each frame's left and right values before the filter, and its cutoff.
    ByFrame<float> left{};
    ByFrame<float> right{};
    ByFrame<float> cutoffHz{};

    // Working sums over the copies.
    ByFrame<float> sumLeft{};
    ByFrame<float> sumRight{};
};

// For each frame i, in the order a frame-by-frame loop takes them:
//   for each copy j: each oscillator's value v = f32(wave(phase) × level), then its phase +=
//   increment[i] + detune[j] (the third oscillator adds detune first); s = f32((v3 + (v2 + v1))
//   / 3); sumLeft = f32(s × weightLeft[j] + sumLeft), the same on the right;
//   left = f32(f32(sumLeft / copies) × amp), the same on the right;
//   cutoff = f32(filterEnvAmount × env + cutoff + lfoAmount × lfo), clamped to
//   [minCutoffHz, maxCutoffHz].
// The loops run copy by copy over all the frames at once, so that they vectorize; every
// rounding is the one of the frame-by-frame loop.
void renderUnisonStacks(UnisonChunk& chunk);
