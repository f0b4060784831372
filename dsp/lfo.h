// A sine low-frequency oscillator with values between 0 and 1.
#pragma once

#include <cstdint>

#include "dsp/bit_cast.h"
#include "dsp/float32.h"
#include "dsp/sine_cosine.h"

class Lfo {
public:
    void reset();
    void setRate(int rateByte);      // 0..32 radians per second
    float next();
    void advance(int frames);

    double phase = 0.0;      // radians, never wrapped
    double increment = 0.0;  // radians per frame

private:
    // The last sine taken: the float32 phase it was taken at (as bits) and its value. Slow
    // rates stay on one float32 phase for many frames, and the value is a function of it.
    uint32_t cachedArgument_ = 0;
    float cachedValue_ = 0.0f;
    bool cached_ = false;
};

inline void Lfo::reset() { phase = 0.0; }

// Byte 255 is 32 rad/s, about 5.09 Hz.
inline void Lfo::setRate(int rateByte) { increment = rateByte / 255.0 / 44100.0 * 32.0; }

inline float Lfo::next() {
    // The sine is taken of the phase before the step, rounded to float32.
    const float a = f32(phase);
    phase = phase + increment;
    const uint32_t bits = bitCast<uint32_t>(a);
    if (!cached_ || bits != cachedArgument_) {
        cachedValue_ = f32((static_cast<double>(f32(sine(static_cast<double>(a)))) + 1.0) * 0.5);
        cachedArgument_ = bits;
        cached_ = true;
    }
    return cachedValue_;
}

inline void Lfo::advance(int frames) { phase = phase + static_cast<double>(frames) * increment; }
