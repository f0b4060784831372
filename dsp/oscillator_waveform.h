// Six waveform functions evaluated directly from an unwrapped double phase.
#pragma once

inline constexpr int kOscillatorWaveformCount = 6;

// Ids: 0 silence, 1 sine, 2 saw, 3 square, 4 noise (one random draw per call), 5 triangle.
using OscillatorFunction = float (*)(double phase);
extern const OscillatorFunction OscillatorWaveform[kOscillatorWaveformCount];
