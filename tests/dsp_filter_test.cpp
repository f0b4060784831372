// The state-variable filter, the biquad and the filter function table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "dsp/biquad.h"
#include "dsp/state_variable_filter.h"

namespace {

// This is the value output 1 must return for the first sample in FirstSampleOfEachOutput.
constexpr float kGuard = 1.0000000195414814e-24f;

// The comparison is bitwise, so it tells −0 from +0 and catches any rounding where an input must
// come back unchanged.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The three cases fit frequency = sin(π × cutoff / 88,200) and damping = 1 − resonance; for
// example 1,000 Hz gives sin(0.0356) ≈ 0.0356.
TEST(DspStateVariableFilter, SetCoefficients) {
    struct Case { float cutoff; float resonance; float frequency; float damping; };
    const Case cases[] = {
        {22050.0f, 0.0f, 0.70710677f, 1.0f},
        {44100.0f, 0.0f, 1.0f, 1.0f},
        {1000.0f, 0.5f, 0.035611436f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cutoff);
        StateVariableFilter f;
        f.set(c.cutoff, c.resonance);
        EXPECT_EQ(f.frequency, c.frequency);
        EXPECT_EQ(f.damping, c.damping);
    }
}

// Outputs 1 to 4 read different taps after one shared state update, which the second call checks
// by reading output 1 afterwards.
TEST(DspStateVariableFilter, FirstSampleOfEachOutput) {
    struct Case { int output; float expected; };
    const Case cases[] = {{1, kGuard}, {2, 1.0f}, {3, 0.70710677f}, {4, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        StateVariableFilter f;
        f.set(22050.0f, 0.0f);
        EXPECT_EQ(f.process(1.0f, c.output), c.expected);
        // The state is the same whichever output was read.
        EXPECT_EQ(f.process(0.0f, 1), 0.49999997f);
    }
}

// Output 0 must return its input bit for bit and leave the state alone; the next filtered sample
// then matches a twin that was never bypassed.
TEST(DspStateVariableFilter, BypassKeepsInputAndState) {
    StateVariableFilter bypassed, direct;
    bypassed.set(5000.0f, 0.3f);
    direct.set(5000.0f, 0.3f);
    bypassed.process(0.8f, 3);
    direct.process(0.8f, 3);
    for (float x : {0.123456789f, -1e-30f, 7.5f}) EXPECT_TRUE(sameBits(bypassed.process(x, 0), x));
    EXPECT_TRUE(sameBits(bypassed.process(0.25f, 1), direct.process(0.25f, 1)));
}

// Any output number outside 1 to 4 acts like output 0: the input is returned and low and band are
// left as they were.
TEST(DspStateVariableFilter, UnknownOutputsBypass) {
    StateVariableFilter f;
    f.set(5000.0f, 0.3f);
    f.process(0.5f, 1);
    const float low = f.low, band = f.band;
    for (int output : {5, 100, -1}) EXPECT_EQ(f.process(0.7f, output), 0.7f);
    EXPECT_EQ(f.low, low);
    EXPECT_EQ(f.band, band);
}

TEST(DspStateVariableFilter, ResetClearsStateKeepsCoefficients) {
    StateVariableFilter f;
    f.set(3000.0f, 0.2f);
    for (int i = 0; i < 10; ++i) f.process(1.0f, 1);
    const float frequency = f.frequency;
    f.reset();
    EXPECT_EQ(f.low, 0.0f);
    EXPECT_EQ(f.high, 0.0f);
    EXPECT_EQ(f.band, 0.0f);
    EXPECT_EQ(f.frequency, frequency);
}

// Two hundred thousand frames of silence after one impulse must leave no state variable subnormal.
TEST(DspStateVariableFilter, DecayingStateStaysNormal) {
    StateVariableFilter f;
    f.set(2000.0f, 0.1f);
    f.process(1.0f, 1);
    for (int i = 0; i < 200000; ++i) f.process(0.0f, 1);
    for (float v : {f.low, f.high, f.band, f.notch}) EXPECT_NE(std::fpclassify(v), FP_SUBNORMAL);
}

// Coefficients at 1 kHz with q ≈ 0.7071. c0 to c2 are the feed-forward terms and c3, c4 the
// feedback terms, checked for types 1, 2 and 6.
TEST(DspBiquad, CookbookCoefficients) {
    struct Case { int type; float c0, c1, c2, c3, c4; };
    const Case cases[] = {
        {1, 0.00460401f, 0.00920802f, 0.00460401f, -1.79909647f, 0.81751245f},
        {2, 0.90415221f, -1.80830443f, 0.90415221f, -1.79909647f, 0.81751245f},
        {6, 0.81751245f, -1.79909647f, 1.0f, -1.79909647f, 0.81751245f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Biquad b;
        b.setup(c.type, 1000.0f, 0.70710678f);
        EXPECT_NEAR(b.c0, c.c0, 1e-7);
        EXPECT_NEAR(b.c1, c.c1, 1e-7);
        EXPECT_NEAR(b.c2, c.c2, 1e-7);
        EXPECT_NEAR(b.c3, c.c3, 2e-7);
        EXPECT_NEAR(b.c4, c.c4, 1e-7);
    }
    // For type 6 the numerator is the denominator reversed, so c0 equals c4 and c2 is exactly 1.
    Biquad allPass;
    allPass.setup(6, 1000.0f, 0.70710678f);
    EXPECT_EQ(allPass.c0, allPass.c4);
    EXPECT_EQ(allPass.c2, 1.0f);
}

// Gain of each type at DC and at its 1 kHz centre, measured by running sines through it.
TEST(DspBiquad, ResponsesAtDcAndCentre) {
    struct Case { int type; double dcGain; double centreGain; };
    const Case cases[] = {
        {1, 1.0, 0.7071}, {2, 0.0, 0.7071}, {3, 0.0, 0.7071}, {4, 0.0, 1.0}, {5, 1.0, 0.0}, {6, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        for (const auto& [frequency, expected] : {std::pair{0.0, c.dcGain}, std::pair{1000.0, c.centreGain}}) {
            Biquad b;
            b.setup(c.type, 1000.0f, 0.70710678f);
            double peak = 0.0;
            for (int n = 0; n < 44100; ++n) {
                const double phase = 2.0 * M_PI * frequency * n / 44100.0;
                const float y = b.process(static_cast<float>(frequency == 0.0 ? 1.0 : std::sin(phase)));
                // Only the second half of the one-second run is measured, so the start-up
                // transient does not count toward the peak.
                if (n > 22050) peak = std::max(peak, std::fabs(static_cast<double>(y)));
            }
            EXPECT_NEAR(peak, expected, 0.01) << frequency << " Hz";
        }
    }
}

// Retuning must keep the sample history, so cutoff changes during playback do not reset the
// filter's memory.
TEST(DspBiquad, SetupKeepsHistory) {
    Biquad b;
    b.setup(1, 800.0f, 2.0f);
    for (float x : {0.5f, -0.25f, 1.0f}) b.process(x);
    const Biquad before = b;
    b.setup(3, 5000.0f, 0.5f);
    EXPECT_EQ(b.x1, before.x1);
    EXPECT_EQ(b.x2, before.x2);
    EXPECT_EQ(b.y1, before.y1);
    EXPECT_EQ(b.y2, before.y2);
    EXPECT_NE(b.c0, before.c0);
}

TEST(DspBiquad, ProcessSumsInDoubleInOrder) {
    Biquad b;
    b.c0 = 0.3f; b.c1 = 0.7f; b.c2 = 0.11f; b.c3 = -0.9f; b.c4 = 0.2f;
    b.x1 = 0.6f; b.x2 = -0.4f; b.y1 = 0.35f; b.y2 = 0.05f;
    // The expected value is c1·x1 + c0·x + c2·x2 − c3·y1 − c4·y2, summed in double in that order
    // and rounded to float once.
    const double expected = static_cast<double>(0.7f) * static_cast<double>(0.6f) +
                            static_cast<double>(0.3f) * static_cast<double>(0.9f) +
                            static_cast<double>(0.11f) * static_cast<double>(-0.4f) -
                            static_cast<double>(-0.9f) * static_cast<double>(0.35f) -
                            static_cast<double>(0.2f) * static_cast<double>(0.05f);
    EXPECT_EQ(b.process(0.9f), static_cast<float>(expected));
    EXPECT_EQ(b.x1, 0.9f);
    EXPECT_EQ(b.x2, 0.6f);
    EXPECT_EQ(b.y1, static_cast<float>(expected));
    EXPECT_EQ(b.y2, 0.35f);
}

TEST(DspBiquad, ClearZeroesEverything) {
    Biquad b;
    b.setup(2, 3000.0f, 1.0f);
    b.process(0.5f);
    b.clear();
    // clear() zeroes the coefficients as well as the history.
    for (float v : {b.c0, b.c1, b.c2, b.c3, b.c4, b.y1, b.y2, b.x1, b.x2}) EXPECT_EQ(v, 0.0f);
}

// setup runs before every sample, as the function table does. The input is a square wave with a
// period of 100 samples.
TEST(DspBiquad, DegenerateArgumentsStayFinite) {
    // q of 0 (resonance byte 0), negative or NaN q, and types outside 1..6.
    struct Case { int type; float q; };
    const Case cases[] = {{1, 0.0f}, {4, 0.0f}, {6, 0.0f}, {3, -1.0f}, {2, NAN}, {0, 1.0f}, {7, 1.0f}, {-3, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " q " << c.q);
        for (float cutoff : {10.0f, 1000.0f, 22000.0f}) {
            Biquad b;
            for (int n = 0; n < 20000; ++n) {
                b.setup(c.type, cutoff, c.q);
                const float y = b.process(n % 100 < 50 ? 1.0f : -1.0f);
                ASSERT_TRUE(std::isfinite(y)) << cutoff << " Hz, sample " << n;
            }
        }
    }
    Biquad unknown;
    unknown.setup(9, 1000.0f, 1.0f);
    // A type outside 1 to 6 must return its input unchanged.
    EXPECT_EQ(unknown.process(0.375f), 0.375f);  // unknown types pass through
}

// Entry 0 ignores cutoff and q, returns the sample bit for bit, and leaves every byte of the
// biquad untouched.
TEST(DspFilterFunction, EntryZeroPassesThroughUntouched) {
    Biquad b;
    b.setup(1, 500.0f, 1.0f);
    b.process(0.3f);
    const Biquad before = b;
    for (float x : {0.1f, -0.987654321f, 1e-30f}) EXPECT_TRUE(sameBits(FilterFunction[0](x, 1000.0f, 2.0f, b), x));
    EXPECT_EQ(std::memcmp(&b, &before, sizeof b), 0);
}

// Entries 1 to 6 must match setup with their own type followed by process on every call, since the
// cutoff moves each sample.
TEST(DspFilterFunction, EntriesSetUpTheirOwnTypeEverySample) {
    for (int type = 1; type <= 6; ++type) {
        SCOPED_TRACE(type);
        Biquad viaTable, direct;
        for (int n = 0; n < 64; ++n) {
            const float x = static_cast<float>(std::sin(n * 0.3));
            const float cutoff = 200.0f + 50.0f * n;  // moving cutoff: coefficients must follow each sample
            direct.setup(type, cutoff, 1.5f);
            ASSERT_EQ(FilterFunction[type](x, cutoff, 1.5f, viaTable), direct.process(x)) << n;
        }
    }
}

}  // namespace
