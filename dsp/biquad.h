// A direct-form second-order filter with the cookbook coefficients for six responses,
// and the table of filter functions that the synthesizer voices call per sample.
#pragma once

#include <array>

#include "dsp/float32.h"

class Biquad {
public:
    // Types: 1 low-pass, 2 high-pass, 3 band-pass (skirt gain), 4 band-pass (0 dB peak),
    // 5 notch, 6 all-pass. Recomputes the coefficients and keeps the history.
    void setup(int type, float frequency, float q);
    float process(float x);
    void clear();  // all coefficients and history to 0

    float c0 = 0.0f, c1 = 0.0f, c2 = 0.0f, c3 = 0.0f, c4 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f, x1 = 0.0f, x2 = 0.0f;
};

#if defined(__wasm_simd128__)
// The coefficients that setup(type, frequency[i], q) gives, frame by frame: coefficients[k][i]
// is ck of frame i, for up to kCoefficientFrames frames. Four frames at a time in simd128, for
// a filter whose cutoff moves every frame; the same values.
inline constexpr int kCoefficientFrames = 64;
using BiquadCoefficients = std::array<std::array<float, kCoefficientFrames>, 5>;
void biquadCoefficients(int type, const float* frequency, float q, int frames, BiquadCoefficients& coefficients);
#endif

inline constexpr int kFilterFunctionCount = 7;

// Entry 0 passes x through; entries 1..6 set the biquad up with their own type and process x.
using FilterFunctionType = float (*)(float x, float cutoff, float q, Biquad& biquad);
extern const FilterFunctionType FilterFunction[kFilterFunctionCount];

inline float Biquad::process(float x) {
    // Summed in double in this order, rounded once.
    const float y = f32(static_cast<double>(c1) * x1 + static_cast<double>(c0) * x + static_cast<double>(c2) * x2 -
                        static_cast<double>(c3) * y1 - static_cast<double>(c4) * y2);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

inline void Biquad::clear() { *this = Biquad{}; }
