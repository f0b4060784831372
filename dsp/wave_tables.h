// Six single-cycle wave tables of 2,048 float32 values read by an interpolating lookup.
#pragma once

#include <array>

inline constexpr int kWaveTableLength = 2048;
inline constexpr int kWaveTableCount = 6;

// Table ids: 0 sine, 1 square, 2 saw, 3 noise, 4 triangle, 5 silence.
using WaveTables = std::array<std::array<float, kWaveTableLength>, kWaveTableCount>;

// Builds the tables in id order; table 3 takes 2,048 draws of randomNext().
void initWaveTables();
const WaveTables& waveTables();

// Value of `waveform` (0..5) at `phase` cycles (any value wraps).
float waveLookup(int waveform, float phase);
