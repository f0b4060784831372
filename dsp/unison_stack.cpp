// The unison stacks' kernel: the loops turned round so that each runs over a chunk of frames.
#include "dsp/unison_stack.h"

#include "dsp/float32.h"
#include "dsp/vector_clones.h"

namespace {

// The oscillator's value times its level, f32(osc(phase) × level), for every frame.
[[gnu::always_inline]] inline void evaluateOscillator(Waveform waveform, double level, const double* phase, const float* noise,
                                                     float* out, int frames) {
    switch (waveform) {
        case Waveform::Sine:
            for (int i = 0; i < frames; ++i) out[i] = f32(static_cast<double>(sineWave(phase[i])) * level);
            break;
        case Waveform::Saw:
            for (int i = 0; i < frames; ++i) out[i] = f32(static_cast<double>(sawWave(phase[i])) * level);
            break;
        case Waveform::Square:
            for (int i = 0; i < frames; ++i) out[i] = f32(static_cast<double>(squareWave(phase[i])) * level);
            break;
        case Waveform::Noise:
            for (int i = 0; i < frames; ++i) out[i] = f32(static_cast<double>(noise[i]) * level);
            break;
        case Waveform::Triangle:
            for (int i = 0; i < frames; ++i) out[i] = f32(static_cast<double>(triangleWave(phase[i])) * level);
            break;
        case Waveform::Silence:
            for (int i = 0; i < frames; ++i) out[i] = f32(0.0 * level);
            break;
    }
}

}  // namespace

// Every copy of the stack over the chunk, copy after copy: its phases step frame by frame
// (the same additions as the per-frame loop), its oscillators are evaluated for all frames
// at once, and its value is added into each frame's sums. The sums see the copies in the
// same order as the per-frame loop, so every rounding is the same; only the loops are turned
// round. Built for AVX2 and for plain x86-64 and chosen at run time: both give the same values.

LANTERN_VECTOR_CLONES void renderUnisonStacks(UnisonChunk& chunk) {
    const int frames = chunk.frames;
    for (int i = 0; i < frames; ++i) {
        chunk.sumLeft[i] = 0.0f;
        chunk.sumRight[i] = 0.0f;
    }
    alignas(64) double phases[kStackOscillators][kUnisonChunkFrames];
    alignas(64) float values[kStackOscillators][kUnisonChunkFrames];
    for (int j = 0; j < chunk.copies; ++j) {
        const double d = chunk.detune[j];
        double p1 = chunk.phase[0][j], p2 = chunk.phase[1][j], p3 = chunk.phase[2][j];
        if (chunk.steady) {
            const double a1 = chunk.increment[0][0] + d;
            const double a2 = chunk.increment[1][0] + d;
            const double a3 = d + chunk.increment[2][0];
            for (int i = 0; i < frames; ++i) {
                phases[0][i] = p1;
                phases[1][i] = p2;
                phases[2][i] = p3;
                p1 += a1;
                p2 += a2;
                p3 += a3;
            }
        } else {
            for (int i = 0; i < frames; ++i) {
                phases[0][i] = p1;
                phases[1][i] = p2;
                phases[2][i] = p3;
                p1 += chunk.increment[0][i] + d;
                p2 += chunk.increment[1][i] + d;
                p3 += d + chunk.increment[2][i];
            }
        }
        chunk.phase[0][j] = p1;
        chunk.phase[1][j] = p2;
        chunk.phase[2][j] = p3;
        for (int k = 0; k < kStackOscillators; ++k) {
            const float* noise = chunk.noise != nullptr ? (*chunk.noise)[k][j].data() : nullptr;
            evaluateOscillator(chunk.waveform[k], chunk.level[k], phases[k], noise, values[k], frames);
        }
        const double wL = chunk.weightLeft[j];
        const double wR = chunk.weightRight[j];
        float* __restrict sumLeft = chunk.sumLeft.data();
        float* __restrict sumRight = chunk.sumRight.data();
        const float* __restrict v1 = values[0];
        const float* __restrict v2 = values[1];
        const float* __restrict v3 = values[2];
        for (int i = 0; i < frames; ++i) {
            const double s = f32((static_cast<double>(v3[i]) + (static_cast<double>(v2[i]) + static_cast<double>(v1[i]))) / 3.0);
            sumLeft[i] = f32(s * wL + static_cast<double>(sumLeft[i]));
            sumRight[i] = f32(s * wR + static_cast<double>(sumRight[i]));
        }
    }
    // Frame by frame as before, but each frame on its own: the sums over the copies (float32
    // over float32 rounds as the double quotient rounded to float32 does: 53 ≥ 2 × 24 + 2),
    // times the amplitude, and the clamped cutoff.
    const float copies = chunk.copyCount;
    for (int i = 0; i < frames; ++i) {
        const float sumL = chunk.sumLeft[i] / copies;
        const float sumR = chunk.sumRight[i] / copies;
        float c = f32(chunk.filterEnvAmount * static_cast<double>(chunk.envValues[i]) + chunk.cutoff +
                      chunk.lfoAmount * static_cast<double>(chunk.lfoValues[i]));
        c = c >= chunk.maxCutoffHz ? chunk.maxCutoffHz : c;
        c = c <= chunk.minCutoffHz ? chunk.minCutoffHz : c;
        chunk.cutoffHz[i] = c;
        const double ampValue = chunk.ampValues[i];
        chunk.left[i] = f32(static_cast<double>(sumL) * ampValue);
        chunk.right[i] = f32(static_cast<double>(sumR) * ampValue);
    }
}

