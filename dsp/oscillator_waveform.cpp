// The six phase-driven waveform functions of the synthesizer oscillators.
#include "dsp/oscillator_waveform.h"

#include "dsp/float32.h"

namespace {

float silence(double) { return 0.0f; }

// Saw, square and triangle round the phase to float32 first, so they coarsen at large phases.
float saw(double phase) { return sawWave(phase); }
float square(double phase) { return squareWave(phase); }
float sine(double phase) { return sineWave(phase); }
float noise(double) { return noiseSample(processRandom()); }
float triangle(double phase) { return triangleWave(phase); }

}  // namespace

const OscillatorFunction OscillatorWaveform[kOscillatorWaveformCount] = {silence, sine, saw, square, noise, triangle};
