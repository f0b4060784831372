// A sine low-frequency oscillator with values between 0 and 1.
#pragma once

class Lfo {
public:
    void reset();
    void setRate(int rateByte);      // 0..32 radians per second
    float next();
    void advance(int frames);

    double phase = 0.0;      // radians, never wrapped
    double increment = 0.0;  // radians per frame
};
