// The six phase-driven waveform functions of the synthesizer oscillators.
#include "dsp/oscillator_waveform.h"

#include <cmath>

#include "dsp/float32.h"
#include "dsp/random.h"

namespace {

// 3.14 as float32, not π: the sine's period is 1.000507 cycles.
constexpr float kSinePi = 3.14f;

float silence(double) { return 0.0f; }

// Taken from the double phase directly, without rounding it to float32 first.
float sine(double phase) { return f32(std::sin(phase * static_cast<double>(kSinePi) * 2.0)); }

// Saw, square and triangle round the phase to float32 first, so they coarsen at large phases.
float saw(double phase) {
    const float m = f32(std::fmod(static_cast<double>(f32(phase)), 1.0));
    return f32(static_cast<double>(m) - 0.5);
}

float square(double phase) {
    const float m = f32(std::fmod(static_cast<double>(f32(phase)), 1.0));
    return m < 0.5f ? 1.0f : -1.0f;
}

float noise(double) { return f32(randomNext() / 16383.5 - 1.0); }

// Period of 2 cycles and amplitude ±1.
float triangle(double phase) {
    float m = f32(std::fmod(static_cast<double>(f32(phase)), 2.0));
    if (m > 1.0f) m = f32(2.0 - static_cast<double>(m));
    return f32((static_cast<double>(m) - 0.5) * 2.0);
}

}  // namespace

const OscillatorFunction OscillatorWaveform[kOscillatorWaveformCount] = {silence, sine, saw, square, noise, triangle};
