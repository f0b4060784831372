// Wave tables and their lookup.
#include "dsp/wave_tables.h"

#include <cmath>
#include <cstdint>

#include "dsp/float32.h"
#include "dsp/oscillator_waveform.h"
#include "dsp/random.h"

namespace wave_tables_detail {

WaveTables tables{};

}  // namespace wave_tables_detail

using wave_tables_detail::tables;

namespace {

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
