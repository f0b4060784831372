// The oscillators' remainders without fmod: x − trunc(x) and x − 2·trunc(x/2) against
// std::fmod for float32 phases of every kind, and the waveforms built on them against the
// same waveforms built on fmod.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/float32.h"
#include "dsp/oscillator_waveform.h"

namespace {

// The waveforms as they were written with fmod.
float sawByFmod(double phase) {
    // The phase is rounded to float32 before fmod and again after, the same roundings the
    // oscillators apply.
    const float m = f32(std::fmod(static_cast<double>(f32(phase)), 1.0));
    return f32(static_cast<double>(m) - 0.5);
}

float squareByFmod(double phase) {
    const float m = f32(std::fmod(static_cast<double>(f32(phase)), 1.0));
    return m < 0.5f ? 1.0f : -1.0f;
}

float triangleByFmod(double phase) {
    float m = f32(std::fmod(static_cast<double>(f32(phase)), 2.0));
    // Above 1 the remainder mod 2 is folded back down, turning the 0..2 ramp into a rise and fall.
    if (m > 1.0f) m = f32(2.0 - static_cast<double>(m));
    return f32((static_cast<double>(m) - 0.5) * 2.0);
}

bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
// Two NaNs count as equal here, and +0 == −0 holds, so zeros of opposite sign also pass.
bool sameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Phases of every kind: small and huge, negative, exact integers and halves, the float32
// neighbours of integers, the limits of float32 precision, infinities and NaN.
std::vector<double> edgePhases() {
    std::vector<double> phases = {0.0, -0.0, 0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 2.5, 3.0, -0.25, -0.5, -1.0, -1.5, -2.0,
                                  -2.75, 1e-45, -1e-45, 1e-30, 0.49999997, 0.50000006, 1.9999999, 2.0000002,
                                  8388607.5, 8388608.0, 8388609.0, 16777215.0, 16777216.0, 16777218.0, 33554436.0,
                                  -8388607.5, -16777217.0, 1e9 + 0.3, -1e9 - 0.3, 3.4e38, -3.4e38,
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(), 1e300, -1e300};
    // For each magnitude and sign, the float32 value is added along with its neighbours toward
    // zero, up and down.
    for (double base : {1.0, 7.0, 1000.0, 123456.0, 4194304.0, 8388608.0}) {
        for (double sign : {1.0, -1.0}) {
            const float x = static_cast<float>(sign * base);
            phases.push_back(std::nextafter(x, 0.0f));
            phases.push_back(x);
            phases.push_back(std::nextafter(x, 1e30f));
            phases.push_back(std::nextafter(x, -1e30f));
        }
    }
    // A walk through many magnitudes with awkward fractions, as the unwrapped phases grow.
    double x = 0.123456789;
    for (int i = 0; i < 4000; ++i) {
        phases.push_back(x);
        phases.push_back(-x);
        x = x * 1.01 + 0.0137;
    }
    return phases;
}

}  // namespace

TEST(DspRemainder, IsFmodForEveryFloat32Phase) {
    for (double phase : edgePhases()) {
        // Each phase is first rounded to float32, since that is the precision the remainders are
        // expected to handle.
        const double x = f32(phase);
        SCOPED_TRACE(testing::Message() << "phase " << phase);
        // The same value; a zero may differ in sign only.
        EXPECT_TRUE(sameValue(unitRemainder(x), std::fmod(x, 1.0)));
        EXPECT_TRUE(sameValue(twoRemainder(x), std::fmod(x, 2.0)));
    }
}

// The direct waveforms and OscillatorWaveform entries 2, 3 and 5 must equal the fmod versions bit
// for bit, including NaN and zero signs.
TEST(DspRemainder, WaveformsAreTheFmodWaveformsBitForBit) {
    for (double phase : edgePhases()) {
        SCOPED_TRACE(testing::Message() << "phase " << phase);
        EXPECT_TRUE(sameBits(sawWave(phase), sawByFmod(phase))) << sawWave(phase) << " " << sawByFmod(phase);
        EXPECT_TRUE(sameBits(squareWave(phase), squareByFmod(phase)));
        EXPECT_TRUE(sameBits(triangleWave(phase), triangleByFmod(phase)));
        EXPECT_TRUE(sameBits(OscillatorWaveform[2](phase), sawByFmod(phase)));
        EXPECT_TRUE(sameBits(OscillatorWaveform[3](phase), squareByFmod(phase)));
        EXPECT_TRUE(sameBits(OscillatorWaveform[5](phase), triangleByFmod(phase)));
    }
}

// This covers every float32 in [0.5, 4] of both signs, about 25 million values per sign. FAIL
// stops at the first mismatch instead of logging millions.
TEST(DspRemainder, EveryFloat32From0Point5To4OfBothSigns) {
    // Exhaustive over the binades where the triangle's and the saw's remainders fold.
    for (float x = 0.5f; x <= 4.0f; x = std::nextafter(x, 5.0f)) {
        for (const double d : {static_cast<double>(x), -static_cast<double>(x)}) {
            if (!sameBits(sawWave(d), sawByFmod(d)) || !sameBits(squareWave(d), squareByFmod(d)) ||
                !sameBits(triangleWave(d), triangleByFmod(d))) {
                FAIL() << "phase " << d;
            }
        }
    }
}

// The comparison is bitwise, so roundEven must match nearbyint's ties-to-even results and zero
// signs, for example −0.5 → −0.0 and 2.5 → 2.
TEST(DspRoundEven, IsNearbyintForEveryKindOfValue) {
    std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994,
                                  1e-300, -1e-300, 4503599627370495.5, -4503599627370495.5, 4503599627370496.0,
                                  4503599627370497.0, 9007199254740993.0, 1e300, -1e300,
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(), 2047.5, 2046.5, -32768.5, 32767.5, 32767.49};
    double x = 0.001;
    for (int i = 0; i < 3000; ++i) {
        values.push_back(x);
        values.push_back(-x);
        values.push_back(std::floor(x) + 0.5);
        x = x * 1.02 + 0.37;
    }
    for (double v : values) {
        const double expected = std::nearbyint(v);
        const double got = roundEven(v);
        SCOPED_TRACE(testing::Message() << "value " << v);
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(got));
        } else {
            EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(expected));
        }
    }
}

TEST(DspGuarded, IsTheGuardedStoreForEveryKindOfValue) {
    std::vector<double> values = {0.0, -0.0, 1e-24, -1e-24, 1e-30, 1e-45, -1e-45, 0x1p-50, -0x1p-50, 0x1p-51, -0x1p-51,
                                  0x1p-49, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(), 3.4e38, -3.4e38, 1e39, 1.0, -1.0};
    // Around the shortcut's threshold and the powers of two near it, with every rounding.
    for (int e = -80; e <= 10; ++e) {
        const float p = std::ldexp(1.0f, e);
        for (float x : {p, std::nextafter(p, 0.0f), std::nextafter(p, 1e30f)}) {
            for (double delta : {0.0, 1e-24, -1e-24, 0.5e-24, 0x1p-100}) {
                values.push_back(static_cast<double>(x) + delta);
                values.push_back(-static_cast<double>(x) - delta);
            }
        }
    }
    for (double x = 1e-30; x < 10.0; x *= 1.37) {
        values.push_back(x);
        values.push_back(-x);
    }
    for (double v : values) {
        // The reference rounds the value to float32, adds kDenormalGuard in double and rounds
        // again; guarded must give exactly that.
        const float expected = f32(static_cast<double>(f32(v)) + static_cast<double>(kDenormalGuard));
        SCOPED_TRACE(testing::Message() << "value " << v);
        EXPECT_TRUE(sameBits(guarded(v), expected) || (std::isnan(expected) && std::isnan(guarded(v))));
    }
}
