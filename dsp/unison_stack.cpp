// The unison stacks' kernel: the loops turned round so that each runs over a chunk of frames.
#include "dsp/unison_stack.h"

#include "dsp/float32.h"
#include "dsp/simd128.h"
#include "dsp/sine_cosine.h"
#include "dsp/vector_clones.h"

namespace {

// One copy's phases over the chunk: each oscillator's phase before each frame's step (the
// same additions as the per-frame loop). The copy's phases after the chunk go back to the voice.
[[gnu::always_inline]] inline void stepPhases(UnisonChunk& chunk, int j, double (*phases)[kUnisonChunkFrames]) {
    const int frames = chunk.frames;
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
}

// The oscillator's value times its level, f32(osc(phase) × level), for frames begin .. end.
[[gnu::always_inline]] inline void evaluateOscillator(Waveform waveform, double level, const double* phase,
                                                     const float* noise, float* out, int begin, int end) {
    switch (waveform) {
        case Waveform::Sine:
            for (int i = begin; i < end; ++i) out[i] = f32(static_cast<double>(sineWave(phase[i])) * level);
            break;
        case Waveform::Saw:
            for (int i = begin; i < end; ++i) out[i] = f32(static_cast<double>(sawWave(phase[i])) * level);
            break;
        case Waveform::Square:
            for (int i = begin; i < end; ++i) out[i] = f32(static_cast<double>(squareWave(phase[i])) * level);
            break;
        case Waveform::Noise:
            for (int i = begin; i < end; ++i) out[i] = f32(static_cast<double>(noise[i]) * level);
            break;
        case Waveform::Triangle:
            for (int i = begin; i < end; ++i) out[i] = f32(static_cast<double>(triangleWave(phase[i])) * level);
            break;
        case Waveform::Silence:
            for (int i = begin; i < end; ++i) out[i] = f32(0.0 * level);
            break;
    }
}

// One copy's value added into the frames' sums, frames begin .. end.
[[gnu::always_inline]] inline void addCopy(const float* __restrict v1, const float* __restrict v2,
                                          const float* __restrict v3, double wL, double wR,
                                          float* __restrict sumLeft, float* __restrict sumRight, int begin, int end) {
    for (int i = begin; i < end; ++i) {
        const double s = f32((static_cast<double>(v3[i]) + (static_cast<double>(v2[i]) + static_cast<double>(v1[i]))) / 3.0);
        sumLeft[i] = f32(s * wL + static_cast<double>(sumLeft[i]));
        sumRight[i] = f32(s * wR + static_cast<double>(sumRight[i]));
    }
}

// Frame by frame as before, but each frame on its own: the sums over the copies (float32
// over float32 rounds as the double quotient rounded to float32 does: 53 ≥ 2 × 24 + 2),
// times the amplitude, and the clamped cutoff; frames begin .. end.
[[gnu::always_inline]] inline void finishFrames(UnisonChunk& chunk, int begin, int end) {
    const float copies = chunk.copyCount;
    for (int i = begin; i < end; ++i) {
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

const float* noiseOf(const UnisonChunk& chunk, int k, int j) {
    return chunk.noise != nullptr ? (*chunk.noise)[k][j].data() : nullptr;
}

}  // namespace

#if !defined(__wasm_simd128__)

// Every copy of the stack over the chunk, copy after copy: its phases step frame by frame,
// its oscillators are evaluated for all frames at once, and its value is added into each
// frame's sums. The sums see the copies in the same order as the per-frame loop, so every
// rounding is the same; only the loops are turned round. Built for AVX2 and for plain x86-64
// and chosen at run time: both give the same values.
LANTERN_VECTOR_CLONES void renderUnisonStacks(UnisonChunk& chunk) {
    const int frames = chunk.frames;
    for (int i = 0; i < frames; ++i) {
        chunk.sumLeft[i] = 0.0f;
        chunk.sumRight[i] = 0.0f;
    }
    alignas(64) double phases[kStackOscillators][kUnisonChunkFrames];
    alignas(64) float values[kStackOscillators][kUnisonChunkFrames];
    for (int j = 0; j < chunk.copies; ++j) {
        stepPhases(chunk, j, phases);
        for (int k = 0; k < kStackOscillators; ++k) {
            evaluateOscillator(chunk.waveform[k], chunk.level[k], phases[k], noiseOf(chunk, k, j), values[k], 0, frames);
        }
        addCopy(values[0], values[1], values[2], chunk.weightLeft[j], chunk.weightRight[j], chunk.sumLeft.data(),
                chunk.sumRight.data(), 0, frames);
    }
    finishFrames(chunk, 0, frames);
}

#else

// The same loops for WebAssembly, four frames at a time in simd128: the double steps on
// pairs of frames, the float32 ones on all four (dsp/simd128.h), the last frames of a chunk
// that is not a multiple of four by the loops above.
namespace {

using namespace simd128;

// f32(phase) of four phases.
v128_t phasesAsFloats(const double* phase) { return roundedFloats(loadDoubles(phase), loadDoubles(phase + 2)); }

// The saw's and square's remainder, unitRemainder(x) of float32 x: exact in float32 as in
// double (oscillator_waveform.h).
v128_t unitRemainders(v128_t x) { return wasm_f32x4_sub(x, wasm_f32x4_trunc(x)); }

// The waveforms of four phases, as float32. The saw's, square's and triangle's steps are
// float32 ones (the phase rounded first): the square's is ±1, the triangle's remainder is
// exact in float32 too (x × 0.5 may round only below 2^-126, where trunc gives ±0 either
// way), and f32((m − 0.5) × 2) is f32(m − 0.5) × 2, the doubling being exact.
v128_t sineWaves(const double* phase) {
    const double scale = kOscillatorSinePi;
    return roundedFloats(sines(loadDoubles(phase) * scale * 2.0), sines(loadDoubles(phase + 2) * scale * 2.0));
}

v128_t sawWaves(const double* phase) {
    return wasm_f32x4_sub(unitRemainders(phasesAsFloats(phase)), wasm_f32x4_splat(0.5f));
}

v128_t squareWaves(const double* phase) {
    const v128_t below = wasm_f32x4_lt(unitRemainders(phasesAsFloats(phase)), wasm_f32x4_splat(0.5f));
    return wasm_v128_bitselect(wasm_f32x4_splat(1.0f), wasm_f32x4_splat(-1.0f), below);
}

v128_t triangleWaves(const double* phase) {
    const v128_t x = phasesAsFloats(phase), two = wasm_f32x4_splat(2.0f);
    v128_t m = wasm_f32x4_sub(x, wasm_f32x4_mul(two, wasm_f32x4_trunc(wasm_f32x4_mul(x, wasm_f32x4_splat(0.5f)))));
    m = wasm_v128_bitselect(wasm_f32x4_sub(two, m), m, wasm_f32x4_gt(m, wasm_f32x4_splat(1.0f)));
    return wasm_f32x4_mul(wasm_f32x4_sub(m, wasm_f32x4_splat(0.5f)), two);
}

// f32(values × level) of four float32 values.
v128_t timesLevel(v128_t values, Doubles level) {
    return roundedFloats(lowDoubles(values) * level, highDoubles(values) * level);
}

// f32(wave(phase) × level) for frames 0 .. quads × 4.
template <v128_t (*Wave)(const double*)>
void evaluateWave(const double* phase, double level, float* out, int quads) {
    for (int i = 0; i < 4 * quads; i += 4) storeFloats(out + i, timesLevel(Wave(phase + i), level));
}

void evaluateOscillator128(Waveform waveform, double level, const double* phase, const float* noise, float* out,
                           int frames) {
    const int quads = frames / 4;
    switch (waveform) {
        case Waveform::Sine: evaluateWave<sineWaves>(phase, level, out, quads); break;
        case Waveform::Saw: evaluateWave<sawWaves>(phase, level, out, quads); break;
        case Waveform::Square: evaluateWave<squareWaves>(phase, level, out, quads); break;
        case Waveform::Triangle: evaluateWave<triangleWaves>(phase, level, out, quads); break;
        case Waveform::Noise:
            for (int i = 0; i < 4 * quads; i += 4) storeFloats(out + i, timesLevel(loadFloats(noise + i), level));
            break;
        case Waveform::Silence: evaluateOscillator(waveform, level, phase, noise, out, 0, 4 * quads); break;
    }
    evaluateOscillator(waveform, level, phase, noise, out, 4 * quads, frames);
}

void addCopy128(const float* v1, const float* v2, const float* v3, double wL, double wR, float* sumLeft,
                float* sumRight, int frames) {
    const int end = frames / 4 * 4;
    for (int i = 0; i < end; i += 4) {
        const v128_t a = loadFloats(v1 + i), b = loadFloats(v2 + i), c = loadFloats(v3 + i);
        const v128_t s = roundedFloats((lowDoubles(c) + (lowDoubles(b) + lowDoubles(a))) / 3.0,
                                       (highDoubles(c) + (highDoubles(b) + highDoubles(a))) / 3.0);
        const Doubles sLow = lowDoubles(s), sHigh = highDoubles(s);
        const v128_t left = loadFloats(sumLeft + i), right = loadFloats(sumRight + i);
        storeFloats(sumLeft + i, roundedFloats(sLow * wL + lowDoubles(left), sHigh * wL + highDoubles(left)));
        storeFloats(sumRight + i, roundedFloats(sLow * wR + lowDoubles(right), sHigh * wR + highDoubles(right)));
    }
    addCopy(v1, v2, v3, wL, wR, sumLeft, sumRight, end, frames);
}

void finishFrames128(UnisonChunk& chunk) {
    const int end = chunk.frames / 4 * 4;
    const v128_t copies = wasm_f32x4_splat(chunk.copyCount);
    const v128_t maxHz = wasm_f32x4_splat(chunk.maxCutoffHz), minHz = wasm_f32x4_splat(chunk.minCutoffHz);
    const Doubles envAmount = chunk.filterEnvAmount, cutoff = chunk.cutoff, lfoAmount = chunk.lfoAmount;
    for (int i = 0; i < end; i += 4) {
        const v128_t env = loadFloats(&chunk.envValues[i]), lfo = loadFloats(&chunk.lfoValues[i]);
        v128_t c = roundedFloats(envAmount * lowDoubles(env) + cutoff + lfoAmount * lowDoubles(lfo),
                                 envAmount * highDoubles(env) + cutoff + lfoAmount * highDoubles(lfo));
        c = wasm_v128_bitselect(maxHz, c, wasm_f32x4_ge(c, maxHz));
        c = wasm_v128_bitselect(minHz, c, wasm_f32x4_le(c, minHz));
        storeFloats(&chunk.cutoffHz[i], c);
        const v128_t amp = loadFloats(&chunk.ampValues[i]);
        storeFloats(&chunk.left[i], wasm_f32x4_mul(wasm_f32x4_div(loadFloats(&chunk.sumLeft[i]), copies), amp));
        storeFloats(&chunk.right[i], wasm_f32x4_mul(wasm_f32x4_div(loadFloats(&chunk.sumRight[i]), copies), amp));
    }
    finishFrames(chunk, end, chunk.frames);
}

}  // namespace

void renderUnisonStacks(UnisonChunk& chunk) {
    const int frames = chunk.frames;
    for (int i = 0; i < frames; ++i) {
        chunk.sumLeft[i] = 0.0f;
        chunk.sumRight[i] = 0.0f;
    }
    alignas(64) double phases[kStackOscillators][kUnisonChunkFrames];
    alignas(64) float values[kStackOscillators][kUnisonChunkFrames];
    for (int j = 0; j < chunk.copies; ++j) {
        stepPhases(chunk, j, phases);
        for (int k = 0; k < kStackOscillators; ++k) {
            evaluateOscillator128(chunk.waveform[k], chunk.level[k], phases[k], noiseOf(chunk, k, j), values[k], frames);
        }
        addCopy128(values[0], values[1], values[2], chunk.weightLeft[j], chunk.weightRight[j], chunk.sumLeft.data(),
                   chunk.sumRight.data(), frames);
    }
    finishFrames128(chunk);
}

#endif
