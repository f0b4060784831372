// A sawtooth without aliasing: a closed-form band-limited pulse train through a leaky integrator.
#pragma once

class BandLimitedSaw {
public:
    BandLimitedSaw();
    // Next output sample for a phase increment of x periods per sample (taken at each wrap).
    float next(double x);

private:
    float phase_ = 0.0f;
    float rollOffBase_ = 0.5f;
    float increment_ = 0.0f;
    float period_ = 0.0f;
    float harmonics_ = 0.0f;
    float ratio_ = 0.0f;
    float ratioToN_ = 0.0f;
    float previousPulse_ = 0.0f;
    float previousOutput_ = 0.0f;
    float integratorCoefficient_ = 0.0f;
    float integratorGain_ = 0.5f;
};
