// qrb_drum: three struck voices whose pitch sweeps and decays follow blended curves.
#include "machines/qrb_drum.h"

#include <limits>

#include "dsp/curve_tables.h"
#include "dsp/float32.h"
#include "dsp/noise_table.h"
#include "dsp/wave_tables.h"

namespace {

constexpr double kFrameRate = 44100.0;
constexpr double kHzPerFrequencyStep = 21.5;  // frequency bytes count in steps of 21.5 Hz
constexpr double kTimeUnitsPerSecond = 256.0; // time bytes count in 256ths of a second
constexpr uint32_t kShapeScale = 256;         // shape byte → curve blend weight
constexpr double kShareUnit = 0.00390625;     // 1 / 256
constexpr int kSineTable = 0;
constexpr int kFrequencyUpdateFrames = 8;     // the swept frequencies are refreshed every 8 frames

// Advance per frame of a sweep or decay lasting `timeByte` 256ths of a second; a time of 0
// is over after its first frame.
float stepFor(uint8_t timeByte) {
    if (timeByte == 0) return std::numeric_limits<float>::infinity();
    return f32(kTimeUnitsPerSecond / timeByte / kFrameRate);
}

float levelFor(uint8_t trigger) { return f32(trigger / 255.0); }

// Noise from the shared table, centred: -1 .. +1.
double centredNoise(NoiseStream& noise) { return f32((static_cast<double>(noise.next()) - 0.5) * 2.0); }

float advance(float value, double step) { return f32(static_cast<double>(value) + step); }

}  // namespace

QrbDrum::QrbDrum(const MachineBlock& block) { buildRows(block, kRowBytes, kRowBytes); }

void QrbDrum::strike() {
    uint8_t* row = currentRow.data();
    if (row[ToneTrigger] != 0) {
        tone_.level = levelFor(row[ToneTrigger]);
        tone_.phase = tone_.pitchPosition = tone_.decayPosition = 0.0f;
        tone_.pitchStep = stepFor(row[TonePitchTime]);
        tone_.decayStep = stepFor(row[ToneDecayTime]);
        row[ToneTrigger] = 0;
    }
    if (row[MixedTrigger] != 0) {
        mixed_.level = levelFor(row[MixedTrigger]);
        mixed_.phase = mixed_.pitchPosition = mixed_.decayPosition = 0.0f;
        mixed_.toneShare = f32(row[MixedToneShare] * kShareUnit);
        mixed_.pitchStep = stepFor(row[MixedPitchTime]);
        mixed_.decayStep = stepFor(row[MixedDecayTime]);
        row[MixedTrigger] = 0;
    }
    if (row[NoiseTrigger] != 0) {
        noise_.level = levelFor(row[NoiseTrigger]);
        noise_.decayPosition = 0.0f;
        noise_.decayStep = stepFor(row[NoiseDecayTime]);
        row[NoiseTrigger] = 0;
    }
}

int QrbDrum::work(float* block, int frames, float gain) {
    strike();
    const uint8_t* row = currentRow.data();

    const double endFreq = f32(row[ToneEndFreq] * kHzPerFrequencyStep);
    const double sweepFreq = f32(row[ToneSweepFreq] * kHzPerFrequencyStep);
    // The tone sweeps from 2E − F down to E: the curve scales E − F, not F − E.
    const double sweepRange = f32(endFreq - sweepFreq);
    const double mixedFreq = f32(row[MixedFreq] * kHzPerFrequencyStep);
    const uint32_t tonePitchShape = row[TonePitchShape] * kShapeScale;
    const uint32_t toneDecayShape = row[ToneDecayShape] * kShapeScale;
    const uint32_t mixedPitchShape = row[MixedPitchShape] * kShapeScale;
    const uint32_t mixedDecayShape = row[MixedDecayShape] * kShapeScale;
    const uint32_t noiseDecayShape = row[NoiseDecayShape] * kShapeScale;
    const double toneShare = mixed_.toneShare;
    const double g = gain;

    // The phase steps, frequency × 0.5 / 44,100, change with the frequencies only.
    double toneStep = 0.0;
    double mixedStep = 0.0;
    int active = 0;
    for (int i = 0; i < frames; ++i) {
        if (i % kFrequencyUpdateFrames == 0) {
            const double toneFrequency = f32(endFreq + sweepRange * curveValue(tonePitchShape, tone_.pitchPosition));
            const double mixedFrequency = f32(mixedFreq * curveValue(mixedPitchShape, mixed_.pitchPosition));
            toneStep = toneFrequency * 0.5 / kFrameRate;
            mixedStep = mixedFrequency * 0.5 / kFrameRate;
        }

        double a = 0.0;
        if (tone_.decayPosition <= 1.0f) {
            a = waveLookup(kSineTable, tone_.phase);
            a = f32(curveValue(toneDecayShape, tone_.decayPosition) * a);
            a = f32(tone_.level * a);
            active = 1;
        }
        double c = 0.0;
        if (noise_.decayPosition <= 1.0f) {
            c = centredNoise(*noiseStream_);
            c = f32(curveValue(noiseDecayShape, noise_.decayPosition) * c);
            c = f32(noise_.level * c);
            active = 1;
        }
        double b = 0.0;
        if (mixed_.decayPosition <= 1.0f) {
            const double n = centredNoise(*noiseStream_);
            const double t = waveLookup(kSineTable, mixed_.phase);
            b = f32((1.0 - toneShare) * n + toneShare * t);
            b = f32(curveValue(mixedDecayShape, mixed_.decayPosition) * b);
            b = f32(mixed_.level * b);
            active = 1;
        }
        const float out = f32((c + a + b) * g);
        block[2 * i] = out;
        block[2 * i + 1] = out;

        // Phases advance at half the frequency value.
        tone_.pitchPosition = advance(tone_.pitchPosition, tone_.pitchStep);
        tone_.decayPosition = advance(tone_.decayPosition, tone_.decayStep);
        tone_.phase = advance(tone_.phase, toneStep);
        mixed_.pitchPosition = advance(mixed_.pitchPosition, mixed_.pitchStep);
        mixed_.decayPosition = advance(mixed_.decayPosition, mixed_.decayStep);
        mixed_.phase = advance(mixed_.phase, mixedStep);
        noise_.decayPosition = advance(noise_.decayPosition, noise_.decayStep);
    }
    return active;
}
