// A two-integrator state-variable filter with low-pass, high-pass, band-pass and notch outputs.
#pragma once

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
