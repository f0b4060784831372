// Band-limited sawtooth: geometric cosine series in closed form, then a leaky integrator.
#include "dsp/band_limited_saw.h"

#include <cmath>

#include "dsp/float32.h"

namespace {

constexpr float kPi = 3.1415927410125732f;
constexpr float kTwoPi = 6.2831854820251465f;
// Sets the integrator's pole: a = atan(π × 0.0001).
constexpr float kIntegratorWarp = 9.999999747378752e-05f;

// Below this increment r rounds to 1 and the series divides 0 by 0 at the wrap.
constexpr double kMinimumIncrement = 1e-6;
// Above half the sample rate N is 1 and the pulse is (almost) 0: the oscillator is silent.
constexpr double kSilentIncrement = 0.75;

}  // namespace

BandLimitedSaw::BandLimitedSaw() {
    const double t = f32(static_cast<double>(kPi) * static_cast<double>(kIntegratorWarp));
    const double a = f32(std::atan(t));
    integratorCoefficient_ = f32(-(1.0 - a) / (1.0 + a));
}

float BandLimitedSaw::next(double x) {
    bool recompute = false;
    if (phase_ >= 1.0f) {
        phase_ = f32(static_cast<double>(phase_) - 1.0);
        recompute = true;
    } else if (increment_ == 0.0f) {
        recompute = true;
    }
    if (recompute) {
        // Increments of 0, negative, NaN or 1 and above play silence; tiny ones are raised to the minimum.
        if (!(x > 0.0) || x >= 1.0) x = kSilentIncrement;
        else if (x < kMinimumIncrement) x = kMinimumIncrement;
        increment_ = f32(x);
        period_ = f32(1.0 / x);
        const double h = f32(static_cast<double>(period_) * 0.5);
        harmonics_ = f32(std::floor(h) + 1.0);
        // r^h = 0.5: the harmonic at the Nyquist frequency has half the constant term's weight.
        ratio_ = f32(std::pow(static_cast<double>(rollOffBase_), static_cast<double>(f32(1.0 / h))));
        ratioToN_ = f32(std::pow(static_cast<double>(ratio_), static_cast<double>(harmonics_)));
    }

    const double w = f32(static_cast<double>(phase_) * static_cast<double>(kTwoPi));
    const double nw = f32(static_cast<double>(harmonics_) * w);
    const double cw = f32(std::cos(w));
    phase_ = f32(static_cast<double>(increment_) + static_cast<double>(phase_));
    const double cnw = f32(std::cos(nw));
    const double cn1w = f32(std::cos(static_cast<double>(f32(nw - w))));

    const double r = ratio_;
    const double rn = ratioToN_;
    const double numerator = f32((1.0 - rn * cnw) - r * (cw - rn * cn1w));
    const double denominator = f32(static_cast<double>(period_) * (1.0 + r * (r - 2.0 * cw)));
    const float pulse = f32(numerator / denominator - static_cast<double>(increment_));
    const float output = f32(static_cast<double>(integratorGain_) *
                                 (static_cast<double>(previousPulse_) + static_cast<double>(pulse)) -
                             static_cast<double>(integratorCoefficient_) * static_cast<double>(previousOutput_));
    previousPulse_ = pulse;
    previousOutput_ = output;
    return output;
}
