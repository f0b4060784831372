// Wave tables and their lookup.
#include "dsp/wave_tables.h"

#include <cmath>
#include <cstdint>

#include "dsp/float32.h"
#include "dsp/random.h"

namespace {

WaveTables tables{};

// The sine table's cycle uses 3.14 stored as float32, not π: it stops just short of 2π.
constexpr float kTablePi = 3.14f;

}  // namespace

void initWaveTables() {
    for (int j = 0; j < kWaveTableLength; ++j) {
        const float p = f32(j / 2048.0);
        tables[0][j] = f32(std::sin(static_cast<double>(f32(static_cast<double>(p) * kTablePi * 2.0))));
        tables[1][j] = j < 1024 ? 1.0f : -1.0f;
        tables[2][j] = f32(static_cast<double>(p) - 0.5);
    }
    for (int j = 0; j < kWaveTableLength; ++j) tables[3][j] = f32(randomNext() / 16383.5 - 1.0);
    for (int j = 0; j < kWaveTableLength; ++j) {
        float t = f32(j / 1024.0);
        if (j > 1024) t = f32(2.0 - static_cast<double>(t));
        tables[4][j] = f32(static_cast<double>(t) - 0.5);
        tables[5][j] = 0.0f;
    }
}

const WaveTables& waveTables() { return tables; }

float waveLookup(int waveform, float phase) {
    if (waveform == 1) {
        const float m = f32(std::fmod(static_cast<double>(phase), 1.0));
        return m < 0.5f ? 1.0f : -1.0f;
    }
    // Ids above 5 have no table: they read as silence.
    const auto& table = tables[waveform >= 0 && waveform < kWaveTableCount ? waveform : 5];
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
