// Cookbook biquad coefficients and the per-sample filter functions built on them.
#include "dsp/biquad.h"

#include "dsp/simd128.h"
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

#if defined(__wasm_simd128__)
namespace {

using namespace simd128;

// setup's arithmetic on two frames; false where a lane divides by 0 (setup's own case).
[[gnu::always_inline]] inline bool setupPair(int type, Doubles frequency, double q, Doubles (&c)[5]) {
    const Doubles w = f32(frequency * static_cast<double>(kTwoPi) / 44100.0);
    Doubles sinW = 0.0, cosW = 0.0;
    sinesAndCosines(w, sinW, cosW);
    const Doubles sn = f32(sinW);
    const Doubles cs = f32(cosW);
    const Doubles alpha = f32(sn / (2.0 * q));
    Doubles b0 = 0.0, b1 = 0.0, b2 = 0.0;
    switch (type) {
        case 1: b0 = f32((1.0 - cs) * 0.5); b1 = f32(1.0 - cs); b2 = b0; break;
        case 2: b0 = f32((1.0 + cs) * 0.5); b1 = f32(-(1.0 + cs)); b2 = b0; break;
        case 3: b0 = f32(sn * 0.5); b1 = 0.0; b2 = f32(-sn * 0.5); break;
        case 4: b0 = alpha; b1 = 0.0; b2 = -alpha; break;
        case 5: b0 = 1.0; b1 = f32(-2.0 * cs); b2 = 1.0; break;
        default: b0 = f32(1.0 - alpha); b1 = f32(-2.0 * cs); b2 = f32(1.0 + alpha); break;
    }
    const Doubles a0 = f32(1.0 + alpha);
    const Doubles a1 = f32(-2.0 * cs);
    const Doubles a2 = f32(1.0 - alpha);
    if (wasm_v128_any_true(wasm_f64x2_eq(a0.v, Doubles(0.0).v))) return false;
    c[0] = b0 / a0;
    c[1] = b1 / a0;
    c[2] = b2 / a0;
    c[3] = a1 / a0;
    c[4] = a2 / a0;
    return true;
}

}  // namespace

void biquadCoefficients(int type, const float* frequency, float q, int frames, BiquadCoefficients& coefficients) {
    if (!(q >= kMinimumQ)) q = kMinimumQ;
    int done = 0;
    if (type >= 1 && type <= 6) {
        for (; done + 4 <= frames; done += 4) {
            const v128_t f = loadFloats(frequency + done);
            Doubles low[5] = {0.0, 0.0, 0.0, 0.0, 0.0}, high[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
            if (!setupPair(type, lowDoubles(f), q, low) || !setupPair(type, highDoubles(f), q, high)) break;
            for (int k = 0; k < 5; ++k) storeFloats(&coefficients[k][done], roundedFloats(low[k], high[k]));
        }
    }
    // The rest (and a run with a lane that divides by 0, or of an unknown type) frame by frame.
    Biquad biquad;
    for (; done < frames; ++done) {
        biquad.setup(type, frequency[done], q);
        const float c[5] = {biquad.c0, biquad.c1, biquad.c2, biquad.c3, biquad.c4};
        for (int k = 0; k < 5; ++k) coefficients[k][done] = c[k];
    }
}
#endif

const FilterFunctionType FilterFunction[kFilterFunctionCount] = {
    passThrough,       filterSample<1>, filterSample<2>, filterSample<3>,
    filterSample<4>,   filterSample<5>, filterSample<6>,
};
