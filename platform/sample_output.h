// Where rendered sound goes: 16-bit interleaved stereo frames at 44,100 Hz, handed over in
// order. The WAV writer and the sound device's ring both take it this way.
#pragma once

#include <cstdint>

class SampleOutput {
public:
    virtual ~SampleOutput() = default;
    // Appends `frames` frames (2 × frames samples). False when they could not be written.
    virtual bool write(const int16_t* samples, int frames) = 0;
};
