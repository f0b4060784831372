// Cookbook biquad coefficients and the per-sample filter functions built on them.
#include "dsp/biquad.h"

#include "dsp/sine_cosine.h"

namespace {

// 2π as float32.
constexpr float kTwoPi = 6.2831854820251465f;

// q below this (0, negative or NaN) is raised to it, so alpha stays finite and the poles stay inside.
constexpr float kMinimumQ = 0.001f;

template <int Type>
float filterSample(float x, float cutoff, float q, Biquad& biquad) {
    biquad.setup(Type, cutoff, q);
    return biquad.process(x);
}

float passThrough(float x, float, float, Biquad&) { return x; }

}  // namespace

void Biquad::setup(int type, float frequency, float q) {
    if (!(q >= kMinimumQ)) q = kMinimumQ;
    const double w = f32(static_cast<double>(frequency) * static_cast<double>(kTwoPi) / 44100.0);
    double sinW, cosW;
    sineAndCosine(w, sinW, cosW);
    const double sn = f32(sinW);
    const double cs = f32(cosW);
    const double alpha = f32(sn / (2.0 * static_cast<double>(q)));

    double b0, b1, b2;
    switch (type) {
        case 1: b0 = f32((1.0 - cs) * 0.5); b1 = f32(1.0 - cs); b2 = b0; break;
        case 2: b0 = f32((1.0 + cs) * 0.5); b1 = f32(-(1.0 + cs)); b2 = b0; break;
        case 3: b0 = f32(sn * 0.5); b1 = 0.0; b2 = f32(-sn * 0.5); break;
        case 4: b0 = alpha; b1 = 0.0; b2 = -alpha; break;
        case 5: b0 = 1.0; b1 = f32(-2.0 * cs); b2 = 1.0; break;
        case 6: b0 = f32(1.0 - alpha); b1 = f32(-2.0 * cs); b2 = f32(1.0 + alpha); break;
        default:
            // Unknown types pass the signal through unchanged; the history still runs.
            c0 = 1.0f;
            c1 = c2 = c3 = c4 = 0.0f;
            return;
    }
    const double a0 = f32(1.0 + alpha);
    const double a1 = f32(-2.0 * cs);
    const double a2 = f32(1.0 - alpha);
    // Only a frequency above the Nyquist limit can make alpha -1; pass through rather than divide by 0.
    if (a0 == 0.0) {
        c0 = 1.0f;
        c1 = c2 = c3 = c4 = 0.0f;
        return;
    }
    c0 = f32(b0 / a0);
    c1 = f32(b1 / a0);
    c2 = f32(b2 / a0);
    c3 = f32(a1 / a0);
    c4 = f32(a2 / a0);
}

const FilterFunctionType FilterFunction[kFilterFunctionCount] = {
    passThrough,       filterSample<1>, filterSample<2>, filterSample<3>,
    filterSample<4>,   filterSample<5>, filterSample<6>,
};
