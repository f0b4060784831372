// Six single-cycle wave tables of 2,048 float32 values read by an interpolating lookup.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "dsp/float32.h"
#include "dsp/oscillator_waveform.h"

inline constexpr int kWaveTableLength = 2048;
inline constexpr int kWaveTableCount = 6;

// Table ids: 0 sine, 1 square, 2 saw, 3 noise, 4 triangle, 5 silence.
using WaveTables = std::array<std::array<float, kWaveTableLength>, kWaveTableCount>;

// Builds the tables in id order; table 3 takes 2,048 draws of randomNext().
void initWaveTables();
const WaveTables& waveTables();

namespace wave_tables_detail {
extern WaveTables tables;
}

// Value of `waveform` (0..5) at `phase` cycles (any value wraps). Inline: the drums and
// sweeps read it per frame.
inline float waveLookup(int waveform, float phase) {
    if (waveform == 1) {
        const float m = f32(unitRemainder(static_cast<double>(phase)));
        return m < 0.5f ? 1.0f : -1.0f;
    }
    // Ids above 5 have no table: they read as silence.
    const auto& table = wave_tables_detail::tables[waveform >= 0 && waveform < kWaveTableCount ? waveform : 5];
    float x = f32(static_cast<double>(phase) * 2048.0);
    // Non-finite or astronomically large phases (beyond int64) read the table's start.
    if (!(std::fabs(x) < 9.0e18f)) x = 0.0f;
    const int64_t i = static_cast<int64_t>(roundEven(x));
    const double frac = static_cast<double>(x) - static_cast<double>(i);
    const double a = table[static_cast<size_t>(i & 2047)];
    const double b = table[static_cast<size_t>((i + 1) & 2047)];
    const float v = f32(a + (b - a) * frac);
    return f32(static_cast<double>(v) + static_cast<double>(kDenormalGuard));
}
