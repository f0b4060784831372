// The band-limited sawtooth oscillator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/band_limited_saw.h"

namespace {

std::vector<float> render(BandLimitedSaw& saw, double x, int frames) {
    std::vector<float> out(static_cast<size_t>(frames));
    for (float& y : out) y = saw.next(x);
    return out;
}

TEST(DspBandLimitedSaw, FirstCallIsHalfThePulseAtPhaseZero) {
    // At phase 0 every cosine is 1; the series' closed form reduces to (1 − rᴺ)(1 − r) / P(1 − r)².
    const double x = 0.02;
    const double period = static_cast<float>(1.0 / x);
    const double h = static_cast<float>(period * 0.5);
    const double n = static_cast<float>(std::floor(h) + 1.0);
    const double r = static_cast<float>(std::pow(0.5, static_cast<double>(static_cast<float>(1.0 / h))));
    const double rn = static_cast<float>(std::pow(r, n));
    ASSERT_EQ(n, 26.0);
    ASSERT_NEAR(r, 0.9727, 1e-4);
    const double numerator = static_cast<float>((1.0 - rn) - r * (1.0 - rn));
    const double denominator = static_cast<float>(period * (1.0 + r * (r - 2.0)));
    const float pulse = static_cast<float>(numerator / denominator - static_cast<double>(static_cast<float>(x)));
    BandLimitedSaw saw;
    EXPECT_EQ(saw.next(x), static_cast<float>(0.5 * pulse));
}

TEST(DspBandLimitedSaw, SettledShapeAtFiftySamplesPerPeriod) {
    BandLimitedSaw saw;
    render(saw, 0.02, 20000);  // let the integrator's start transient settle
    const std::vector<float> out = render(saw, 0.02, 5000);
    const auto [minIt, maxIt] = std::minmax_element(out.begin(), out.end());
    EXPECT_NEAR(*maxIt, 0.21, 0.01);
    EXPECT_NEAR(*minIt, -0.21, 0.01);
    double sum = 0.0;
    for (float y : out) sum += y;
    EXPECT_NEAR(sum / out.size(), 0.0, 0.005);
    // A falling saw: it jumps up once per period (every 50 samples) and falls otherwise.
    int jumps = 0, rises = 0;
    for (size_t i = 1; i < out.size(); ++i) {
        if (out[i] > 0.1f && out[i - 1] <= 0.1f) ++jumps;
        if (out[i] > out[i - 1]) ++rises;
    }
    EXPECT_NEAR(jumps, 100, 1);
    EXPECT_LE(rises, 4 * 100 + 4);  // the wrap spans a few samples; the rest of each period falls
}

TEST(DspBandLimitedSaw, NewIncrementWaitsForTheWrap) {
    BandLimitedSaw steady, changed;
    const std::vector<float> a = render(steady, 0.02, 60);
    std::vector<float> b;
    b.push_back(changed.next(0.02));
    for (int i = 1; i < 60; ++i) b.push_back(changed.next(0.03));
    // Fifty samples of 0.02 bring the phase to about 1; until then the new increment is ignored.
    for (int i = 0; i < 49; ++i) ASSERT_EQ(a[static_cast<size_t>(i)], b[static_cast<size_t>(i)]) << i;
    EXPECT_NE(a[55], b[55]);
}

TEST(DspBandLimitedSaw, WrapsWhenPhaseIsExactlyOne) {
    // With 0.25 the phase reaches exactly 1.0 at the fifth call, which must take the new increment.
    BandLimitedSaw steady, changed;
    const std::vector<float> a = render(steady, 0.25, 5);
    const std::vector<float> b4 = render(changed, 0.25, 4);
    EXPECT_EQ(std::vector<float>(a.begin(), a.begin() + 4), b4);
    EXPECT_NE(changed.next(0.125), a[4]);
}

// Above 0.5 (and for the increments that have no pitch: 0, negative, NaN, 1 and more) the
// pulse is 1/P − Δ, almost 0, and the leaky integrator holds the output near silence.
TEST(DspBandLimitedSaw, SilentAboveHalfTheSampleRateAndForPitchlessIncrements) {
    for (double x : {0.6, 0.9, 0.0, -0.01, -5.0, 1.0, 1.5, 1000.0, double{NAN}, double{INFINITY}}) {
        SCOPED_TRACE(x);
        BandLimitedSaw saw;
        for (float y : render(saw, x, 5000)) ASSERT_LT(std::fabs(y), 1e-4f);
    }
}

TEST(DspBandLimitedSaw, TinyIncrementsStayFinite) {
    for (double x : {1e-12, 1e-9, 1e-7}) {
        SCOPED_TRACE(x);
        BandLimitedSaw saw;
        for (float y : render(saw, x, 50000)) ASSERT_TRUE(std::isfinite(y));
    }
}

}  // namespace
