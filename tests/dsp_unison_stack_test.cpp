// The unison-stack kernel against a plain loop that takes the frames one by one, each frame's
// copies in order: the same values to the bit, and the same phases after the chunk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/float32.h"
#include "dsp/oscillator_waveform.h"
#include "dsp/unison_stack.h"

namespace {

struct Outputs {
    std::vector<float> left, right, cutoffHz;
    std::vector<double> phases;  // by oscillator, then copy
};

// Maps each Waveform to its sample function at the given phase. Noise returns the value handed in
// from the chunk's prepared table, so the reference loop makes no random draws of its own. Silence
// gives 0.
float wave(Waveform waveform, double phase, float noise) {
    switch (waveform) {
        case Waveform::Sine: return sineWave(phase);
        case Waveform::Saw: return sawWave(phase);
        case Waveform::Square: return squareWave(phase);
        case Waveform::Noise: return noise;
        case Waveform::Triangle: return triangleWave(phase);
        case Waveform::Silence: return 0.0f;
    }
    return 0.0f;
}

// The voice's loop as it reads frame by frame.
Outputs perFrame(const UnisonChunk& in, std::vector<double> phases) {
    Outputs out;
    for (int i = 0; i < in.frames; ++i) {
        float sumLeft = 0.0f, sumRight = 0.0f;
        for (int j = 0; j < in.copies; ++j) {
            float v[kStackOscillators];
            for (int k = 0; k < kStackOscillators; ++k) {
                double& p = phases[static_cast<size_t>(k * kMaxUnisonCopies + j)];
                const float noise = in.noise != nullptr ? (*in.noise)[k][j][i] : 0.0f;
                v[k] = f32(static_cast<double>(wave(in.waveform[k], p, noise)) * in.level[k]);
                // The frame's step (increment plus the copy's detune) is summed first and then
                // added to the phase. In floating point this grouping affects the rounding, so it
                // must match the kernel's.
                p = k < 2 ? p + (in.increment[k][i] + in.detune[j]) : p + (in.detune[j] + in.increment[k][i]);
            }
            // The three oscillators are mixed as v[0] + v[1], then + v[2], divided by 3 and
            // rounded to float32. This fixed order is what makes a bit-exact comparison possible.
            const double s = f32((static_cast<double>(v[2]) + (static_cast<double>(v[1]) + static_cast<double>(v[0]))) / 3.0);
            // Each copy adds to the running sums in copy order, rounded to float32 after every
            // copy.
            sumLeft = f32(s * in.weightLeft[j] + sumLeft);
            sumRight = f32(s * in.weightRight[j] + sumRight);
        }
        // The cutoff is the envelope term plus the base cutoff plus the LFO term, rounded and then
        // clamped to [minCutoffHz, maxCutoffHz]. Because of fmax, a NaN sum ends up as
        // minCutoffHz.
        float c = f32(in.filterEnvAmount * in.envValues[i] + in.cutoff + in.lfoAmount * in.lfoValues[i]);
        c = std::fmin(std::fmax(c, in.minCutoffHz), in.maxCutoffHz);
        // The sum is divided by copyCount and rounded, then scaled by the frame's amplitude and
        // rounded again.
        out.left.push_back(f32(static_cast<double>(f32(static_cast<double>(sumLeft) / in.copyCount)) * in.ampValues[i]));
        out.right.push_back(f32(static_cast<double>(f32(static_cast<double>(sumRight) / in.copyCount)) * in.ampValues[i]));
        out.cutoffHz.push_back(c);
    }
    out.phases = std::move(phases);
    return out;
}

// Compares the raw representations, so 0.0 and −0.0 count as different and identical NaNs count as
// equal, unlike ==.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(UnisonStack, TheKernelGivesThePerFrameLoopsValuesToTheBit) {
    struct Case {
        int copies;
        int frames;
        bool glide;
        std::array<Waveform, 3> waveforms;
    };
    // The cases cover a single copy, all 32 copies, a one-frame chunk, and frame counts of 17 and
    // 63 as well as 64.
    const Case cases[] = {
        {1, 64, false, {Waveform::Saw, Waveform::Square, Waveform::Triangle}},
        {7, 64, true, {Waveform::Saw, Waveform::Saw, Waveform::Sine}},
        {32, 17, false, {Waveform::Noise, Waveform::Triangle, Waveform::Silence}},
        {2, 1, true, {Waveform::Square, Waveform::Noise, Waveform::Saw}},
        {8, 63, true, {Waveform::Sine, Waveform::Silence, Waveform::Noise}},
    };
    // The fixed seed makes every run build the same inputs.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_real_distribution<float> signedUnit(-1.0f, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.copies << " copies, " << c.frames << " frames");
        UnisonChunk chunk;
        chunk.copies = c.copies;
        chunk.frames = c.frames;
        chunk.steady = !c.glide;
        chunk.copyCount = static_cast<float>(c.copies);
        std::vector<double> phases(kStackOscillators * kMaxUnisonCopies);
        // Phases far from 0, where float32 rounding of the phase coarsens the waveforms.
        for (double& p : phases) p = unit(random) * 3.0e5;
        // Noise is filled for every oscillator and copy, even where the waveform is not Noise.
        std::array<std::array<UnisonChunk::ByFrame<float>, kMaxUnisonCopies>, kStackOscillators> noise{};
        chunk.noise = &noise;
        for (int k = 0; k < kStackOscillators; ++k) {
            chunk.waveform[k] = c.waveforms[k];
            chunk.level[k] = f32(unit(random));
            const double increment = f32(unit(random) * 0.02);
            for (int i = 0; i < kUnisonChunkFrames; ++i) {
                // With glide, the increment rises by 1e-5 per frame (frame 10 adds 1e-4) and
                // chunk.steady is false.
                chunk.increment[k][i] = c.glide ? f32(increment + i * 1e-5) : increment;
                for (auto& copy : noise[k]) copy[i] = signedUnit(random);
            }
        }
        for (int j = 0; j < kMaxUnisonCopies; ++j) {
            // With 8 copies, copy 3 is detuned by 3 × 0.0002 / 8 = 0.000075.
            chunk.detune[j] = j * 0.0002 / c.copies;
            chunk.weightLeft[j] = f32(unit(random));
            chunk.weightRight[j] = f32(1.0 - chunk.weightLeft[j]);
        }
        // The envelope amount spans ±22050, so with a cutoff up to 8000 and an LFO term up to
        // ±2000 the sum can fall below 10 or exceed 22000, reaching both clamp ends.
        chunk.filterEnvAmount = f32(unit(random) * 44100.0 - 22050.0);
        chunk.cutoff = f32(unit(random) * 8000.0);
        chunk.lfoAmount = f32(unit(random) * 2000.0);
        chunk.minCutoffHz = 10.0f;
        chunk.maxCutoffHz = 22000.0f;
        for (int i = 0; i < kUnisonChunkFrames; ++i) {
            chunk.lfoValues[i] = signedUnit(random);
            chunk.ampValues[i] = std::fabs(signedUnit(random));
            chunk.envValues[i] = std::fabs(signedUnit(random));
        }

        const Outputs expected = perFrame(chunk, phases);
        std::vector<double> kernelPhases = phases;
        // The kernel reads and writes the phases through these pointers, one row of
        // kMaxUnisonCopies per oscillator, in the same layout perFrame uses.
        for (int k = 0; k < kStackOscillators; ++k) chunk.phase[k] = kernelPhases.data() + k * kMaxUnisonCopies;
        renderUnisonStacks(chunk);
        for (int i = 0; i < c.frames; ++i) {
            EXPECT_TRUE(sameBits(chunk.left[i], expected.left[i])) << "frame " << i;
            EXPECT_TRUE(sameBits(chunk.right[i], expected.right[i])) << "frame " << i;
            EXPECT_TRUE(sameBits(chunk.cutoffHz[i], expected.cutoffHz[i])) << "frame " << i;
        }
        // The whole vector is compared, including slots beyond c.copies, which perFrame leaves as
        // they were.
        EXPECT_EQ(kernelPhases, expected.phases);
    }
}

// Bytes 0 to 5 name waveforms; 6 and anything larger map to Silence.
TEST(UnisonStack, WaveformBytesAboveFivePlaySilence) {
    EXPECT_EQ(waveformOfByte(2), Waveform::Saw);
    EXPECT_EQ(waveformOfByte(5), Waveform::Triangle);
    EXPECT_EQ(waveformOfByte(6), Waveform::Silence);
    EXPECT_EQ(waveformOfByte(254), Waveform::Silence);
}
