// Wave, noise and curve tables, the interpolating lookup and the oscillator functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/curve_tables.h"
#include "dsp/noise_table.h"
#include "dsp/oscillator_waveform.h"
#include "dsp/random.h"
#include "dsp/wave_tables.h"

namespace {

constexpr float kGuard = 1.0000000195414814e-24f;

class DspTables : public ::testing::Test {
protected:
    // Built in start-up order from a fresh generator, so the random draws are known.
    static void SetUpTestSuite() {
        resetRandom();
        initWaveTables();
        initCurveTables();
        initNoiseTable();
    }
};

std::vector<int> drawsFromStart(int count) {
    resetRandom();
    std::vector<int> draws(static_cast<size_t>(count));
    for (int& d : draws) d = randomNext();
    return draws;
}

TEST_F(DspTables, WaveTableEntries) {
    const WaveTables& t = waveTables();
    struct Case { int id; int j; float expected; double tolerance; };
    const Case cases[] = {
        // The sine of f32(f32(j / 2,048) × 3.14f × 2), worked in double with float32 roundings:
        // entry 2,047's argument is 6.2769337, short of 2π, so the cycle stops at −0.0062516
        // (with π it would be −0.0030680).
        {0, 0, 0.0f, 0.0},
        {0, 512, 0.9999997019767761f, 0.0},
        {0, 2047, -0.006251596380025148f, 0.0},
        {1, 1023, 1.0f, 0.0},
        {1, 1024, -1.0f, 0.0},
        {2, 0, -0.5f, 0.0},
        {2, 2047, 0.49951171875f, 0.0},
        {4, 0, -0.5f, 0.0},
        {4, 1024, 0.5f, 0.0},
        {4, 2047, -0.4990234375f, 0.0},
        {5, 700, 0.0f, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " j " << c.j);
        if (c.tolerance == 0.0)
            EXPECT_EQ(t[c.id][c.j], c.expected);
        else
            EXPECT_NEAR(t[c.id][c.j], c.expected, c.tolerance);
    }
}

TEST_F(DspTables, NoiseWaveTakesFirstDraws) {
    // The generator's first draws from state 1 are 41, 18467, 6334, 26500, 19169 (the
    // well-known start of this generator); each maps to draw / 16,383.5 − 1, worked by hand and
    // rounded to float32: 41 → −0.99749750, 18467 → 0.12717062, 6334 → −0.61339152,
    // 26500 → 0.61748099, 19169 → 0.17001861.
    const std::vector<int> draws = drawsFromStart(5);
    EXPECT_EQ(draws, (std::vector<int>{41, 18467, 6334, 26500, 19169}));
    const float expected[] = {-0.9974974989891052f, 0.1271706223487854f, -0.6133915185928345f, 0.617480993270874f,
                              0.17001861333847046f};
    for (int j = 0; j < 5; ++j) EXPECT_EQ(waveTables()[3][j], expected[j]) << j;
    // Every entry is a draw 0..32,767 mapped onto −1 .. +1.
    for (int j = 0; j < 2048; ++j) {
        ASSERT_GE(waveTables()[3][j], -1.0f) << j;
        ASSERT_LE(waveTables()[3][j], 1.0f) << j;
    }
}

TEST_F(DspTables, WaveLookup) {
    struct Case { int waveform; float phase; float expected; };
    const Case cases[] = {
        {5, 0.0f, kGuard},  // silence still carries the denormal guard
        {5, 0.37f, kGuard},
        {1, 0.4999f, 1.0f},  // square is computed, with no guard added
        {1, 0.5f, -1.0f},
        {1, 1.25f, 1.0f},
        {2, 0.1f, -0.4f},
        {2, 0.25f, -0.25f},
        {2, 1.25f, -0.25f},   // wraps through the index mask
        {2, -0.75f, -0.25f},  // negative phases wrap too
        {4, 1023.75f / 2048.0f, 0.500244140625f},  // nearest-index interpolation overshoots the peak
        {4, 1024.25f / 2048.0f, 0.499755859375f},
        {0, 0.25f, 0.9999997019767761f},  // entry 512 exactly; the guard vanishes beside it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "waveform " << c.waveform << " phase " << c.phase);
        EXPECT_EQ(waveLookup(c.waveform, c.phase), c.expected);
    }
}

TEST_F(DspTables, WaveLookupSurvivesHostileInput) {
    for (float phase : {INFINITY, -INFINITY, NAN, 1e30f, -1e30f}) {
        for (int waveform : {0, 2, 3, 4, 6, -1}) {
            const float v = waveLookup(waveform, phase);
            EXPECT_TRUE(std::isfinite(v)) << waveform << " " << phase;
        }
    }
    EXPECT_EQ(waveLookup(9, 0.3f), kGuard);  // unknown ids read as silence
}

TEST_F(DspTables, RandomUnitRange) {
    resetRandom();
    EXPECT_EQ(randomUnit(), 0.0012512588873505592f);   // the first draw, 41, over 32,767
    for (int i = 0; i < 10000; ++i) {
        const float v = randomUnit();
        ASSERT_GE(v, 0.0f);
        ASSERT_LE(v, 1.0f);
    }
}

TEST_F(DspTables, NoiseTableFollowsWaveTableDraws) {
    // After the 2,048 draws of wave table 3, the generator gives 28382, 14119, 6741, 30432
    // (worked from its recurrence); each over 32,767, rounded to float32.
    resetRandom();
    initWaveTables();
    initNoiseTable();
    const float expected[] = {0.8661763072013855f, 0.430890828371048f, 0.2057252675294876f, 0.9287393093109131f};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(noiseTableEntry(k), expected[k]) << k;
}

TEST_F(DspTables, NoiseNextStartsAtOneAndWraps) {
    resetRandom();
    initNoiseTable();
    EXPECT_EQ(noiseNext(), noiseTableEntry(1));
    EXPECT_EQ(noiseNext(), noiseTableEntry(2));
    for (int call = 3; call < kNoiseTableLength; ++call) noiseNext();
    EXPECT_EQ(noiseNext(), noiseTableEntry(0));  // the 1,048,576th call
    EXPECT_EQ(noiseNext(), noiseTableEntry(1));
}

TEST_F(DspTables, NoiseTableRebuildRestartsIndex) {
    resetRandom();
    initNoiseTable();
    const float firstEntry1 = noiseTableEntry(1);
    for (int i = 0; i < 10; ++i) noiseNext();
    initNoiseTable();  // draws go on, so the new table holds new values
    EXPECT_NE(noiseTableEntry(1), firstEntry1);
    EXPECT_EQ(noiseNext(), noiseTableEntry(1));
}

TEST_F(DspTables, OscillatorWaveforms) {
    struct Case { int id; double phase; float expected; double tolerance; };
    const Case cases[] = {
        {0, 0.3, 0.0f, 0.0},
        {1, 0.5, 0.0015925f, 1e-7},  // period 1.000507: not 0 at half a cycle
        {1, 1.0, -0.0031851f, 1e-7},
        {2, 0.75, 0.25f, 0.0},
        {2, 0.0, -0.5f, 0.0},
        {3, 0.25, 1.0f, 0.0},
        {3, 0.5, -1.0f, 0.0},
        {5, 0.0, -1.0f, 0.0},  // period of two cycles, amplitude ±1
        {5, 0.5, 0.0f, 0.0},
        {5, 1.0, 1.0f, 0.0},
        {5, 1.5, 0.0f, 0.0},
        {5, 2.0, -1.0f, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " phase " << c.phase);
        if (c.tolerance == 0.0)
            EXPECT_EQ(OscillatorWaveform[c.id](c.phase), c.expected);
        else
            EXPECT_NEAR(OscillatorWaveform[c.id](c.phase), c.expected, c.tolerance);
    }
}

TEST_F(DspTables, OscillatorPhaseRounding) {
    // The sine keeps the double phase; the saw rounds it to float32 before the remainder.
    const double phase = 1000000.0 + 0.03;  // float32 spacing at 1e6 is 0.0625
    EXPECT_EQ(OscillatorWaveform[2](phase), -0.5f);
    // sin(1,000,000.03 × 3.14f × 2) worked in double: 0.61782962; from the phase rounded to
    // float32 (1,000,000) it would be 0.45963085.
    EXPECT_EQ(OscillatorWaveform[1](phase), 0.6178296208381653f);
}

TEST_F(DspTables, OscillatorNoiseDrawsOncePerCall) {
    // One draw a call, whatever the phase: the first three draws mapped as for wave table 3.
    resetRandom();
    const float expected[] = {-0.9974974989891052f, 0.1271706223487854f, -0.6133915185928345f};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(OscillatorWaveform[4](123.0 * k), expected[k]) << k;
}

TEST_F(DspTables, CurveTableEntries) {
    const CurveTables& t = curveTables();
    struct Case { int i; uint16_t root; uint16_t cubic; };
    const Case cases[] = {
        {0, 65535, 65535}, {1, 55793, 65535}, {2, 53950, 65535},
        {3, 52714, 65535}, {1024, 10427, 57343}, {2047, 8, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.i);
        EXPECT_EQ(t.root[c.i], c.root);
        EXPECT_EQ(t.cubic[c.i], c.cubic);
    }
}

TEST_F(DspTables, CurveValues) {
    struct Case { uint32_t shape; float position; double expected; };
    const Case cases[] = {
        {0, 0.0f, 65534.0 / 65535.0},      {0, 0.25f, 0.9843595},
        {0, 0.5f, 0.8749828},              {0, 0.75f, 0.5781033},
        {32768, 0.0f, 65533.0 / 65535.0},  {32768, 0.25f, 0.6386053},
        {32768, 0.5f, 0.5170214},          {32768, 0.75f, 0.3237354},
        {65535, 0.0f, 65534.0 / 65535.0},  {65535, 0.25f, 0.2928817},
        {65535, 0.5f, 0.1590906},          {65535, 0.75f, 0.0693828},
        {12345, 1.0f, 0.0},                {65535, 1.5f, 0.0},
        {0, 0.99980f, 0.0},  // rounds to index 2,048: the curve's end
        {0, NAN, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape << " position " << c.position);
        EXPECT_NEAR(curveValue(c.shape, c.position), c.expected, 1e-7);
    }
    EXPECT_EQ(curveValue(0, 0.0f), static_cast<float>(65534.0 / 65535.0));
    EXPECT_EQ(curveValue(32768, 0.0f), static_cast<float>(65533.0 / 65535.0));
}

}  // namespace
