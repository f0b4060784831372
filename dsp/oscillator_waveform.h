// Six waveform functions evaluated directly from an unwrapped double phase.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/float32.h"
#include "dsp/random.h"
#include "dsp/sine_cosine.h"

inline constexpr int kOscillatorWaveformCount = 6;

// The waveform ids of the synthesizer oscillators.
enum class Waveform : uint8_t { Silence = 0, Sine = 1, Saw = 2, Square = 3, Noise = 4, Triangle = 5 };

// The waveform of a parameter byte: ids above 5 play silence.
constexpr Waveform waveformOfByte(int byte) {
    return byte >= 0 && byte < kOscillatorWaveformCount ? static_cast<Waveform>(byte) : Waveform::Silence;
}

// Ids: 0 silence, 1 sine, 2 saw, 3 square, 4 noise (one draw of the process's generator per
// call), 5 triangle.
using OscillatorFunction = float (*)(double phase);
extern const OscillatorFunction OscillatorWaveform[kOscillatorWaveformCount];

// The waveforms' remainders, exactly std::fmod(x, 1.0) and std::fmod(x, 2.0) for a float32
// value x, without the library call. x − trunc(x) is exact: trunc(x) is a float32 integer
// next to x, and the difference keeps fewer significant bits than x itself has, so it is
// representable (in float32, so also in double) and the subtraction does not round. x / 2
// and 2 × trunc(x / 2) are exact too. The one difference from fmod is the sign of a zero
// remainder (fmod gives −0 for negative integers, x − trunc(x) gives +0); the waveforms
// below use the remainder only through m − 0.5, m < 0.5 and m > 1, where ±0 agree.
// Infinities and NaN give NaN, as fmod does.
inline double unitRemainder(double x) { return x - std::trunc(x); }
inline double twoRemainder(double x) { return x - 2.0 * std::trunc(x * 0.5); }

// The waveforms themselves, for the oscillator loops that evaluate them inline; each gives
// the same value as its entry in OscillatorWaveform.
inline float sawWave(double phase) {
    const float m = f32(unitRemainder(static_cast<double>(f32(phase))));
    return f32(static_cast<double>(m) - 0.5);
}

inline float squareWave(double phase) {
    const float m = f32(unitRemainder(static_cast<double>(f32(phase))));
    return m < 0.5f ? 1.0f : -1.0f;
}

// Period of 2 cycles and amplitude ±1.
inline float triangleWave(double phase) {
    float m = f32(twoRemainder(static_cast<double>(f32(phase))));
    if (m > 1.0f) m = f32(2.0 - static_cast<double>(m));
    return f32((static_cast<double>(m) - 0.5) * 2.0);
}

// 3.14 as float32, not π: the sine's period is 1.000507 cycles.
inline constexpr float kOscillatorSinePi = 3.14f;

// The noise waveform: one draw of `random`, centred on 0.
inline float noiseSample(RandomGenerator& random) { return f32(random.next() / 16383.5 - 1.0); }

// Taken from the double phase directly, without rounding it to float32 first.
inline float sineWave(double phase) {
    return f32(sine(phase * static_cast<double>(kOscillatorSinePi) * 2.0));
}
