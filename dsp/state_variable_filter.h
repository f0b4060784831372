// A two-integrator state-variable filter with low-pass, high-pass, band-pass and notch outputs.
#pragma once

#include "dsp/float32.h"

class StateVariableFilter {
public:
    // Output numbers of process(): 0 bypass, 1 low, 2 high, 3 band, 4 notch.
    enum Output { Bypass = 0, Low = 1, High = 2, Band = 3, Notch = 4 };

    StateVariableFilter() { reset(); }
    void reset();
    void set(float cutoff, float resonance);
    float process(float x, int output);

    float frequency = 0.0f;
    float damping = 0.0f;
    float low = 0.0f;
    float high = 0.0f;
    float band = 0.0f;
    float notch = 0.0f;
};

inline void StateVariableFilter::reset() {
    low = 0.0f;
    high = 0.0f;
    band = 0.0f;
}

inline float StateVariableFilter::process(float x, int output) {
    // Output numbers outside 1..4 bypass like 0: the input comes back and the state stays.
    if (output < Low || output > Notch) return x;
    // Every stored value gets the guard added in double so decaying states stay normal.
    // guarded(v) is f32(f32(v) + guard).
    const double f = frequency;
    const double d = damping;
    low = guarded(static_cast<double>(low) + f * static_cast<double>(band));
    const double xin = guarded(static_cast<double>(x));
    high = guarded(d * xin - static_cast<double>(low) - d * static_cast<double>(band));
    band = guarded(static_cast<double>(band) + f * static_cast<double>(high));
    notch = guarded(static_cast<double>(high) + static_cast<double>(low));
    switch (output) {
        case Low: return low;
        case High: return high;
        case Band: return band;
        default: return notch;
    }
}
