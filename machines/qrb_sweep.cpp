// qrb_sweep: two table oscillators through a state-variable filter with a fast-falling
// cutoff sweep; a tail voice fades out the previous note.
#include "machines/qrb_sweep.h"

#include <cmath>
#include <limits>

#include "dsp/curve_tables.h"
#include "dsp/float32.h"
#include "dsp/wave_tables.h"

namespace {

constexpr double kFrameRate = 44100.0;
constexpr double kSemitoneRatio = 1.0594631433486938;  // 2^(1/12) as float32
constexpr double kDetuneUnit = 0.0078125;              // 1 / 128: ±128 steps are ±1 semitone
constexpr double kCutoffHzPerStep = 86.47058868408203; // 22,050 / 255 as float32
constexpr double kResonanceUnit = 0.00390625;          // 1 / 256
constexpr double kEnvelopeHzPerStep = 100.0;
constexpr double kEnvelopeUnitsPerSecond = 256.0;      // envelope time bytes count 256ths of a second
constexpr uint32_t kRootCurve = 65535;                 // the fast-falling curve alone
constexpr float kMaxCutoffHz = 22050.0f;
constexpr int kHighestFilterOutput = StateVariableFilter::Notch;
constexpr int kSilenceTable = 5;

// Waveform ids above 5 read the silent table.
int waveformId(uint8_t byte) { return byte <= kSilenceTable ? byte : kSilenceTable; }

}  // namespace

QrbSweep::QrbSweep(const MachineBlock& block) {
    buildRows(block, kRowBytes, kRowBytes);
    // Before a row sets it, oscillator 1 reads table 2; every other parameter starts at 0,
    // including both levels.
    current_.params[Waveform1] = 2;
}

void QrbSweep::tick() {
    const uint8_t* row = nextRow();
    if (row == nullptr) return;
    for (int j = 0; j < kParams; ++j) {
        // kNoValue marks a byte the row leaves alone, so the parameter keeps its last value.
        if (row[j] != kNoValue) current_.params[j] = row[j];
    }
    // Note 0 means no new note; any other value, kNoteOff included, waits for the next work call.
    if (row[Note] != 0) pendingNote_ = row[Note];
}

void QrbSweep::startNote(int note) {
    SweepVoice& v = current_;
    v.fadeOut = 0;
    const double f = notes_[note];
    // Detune byte 128 is centred: byte 192 gives 64 / 128 = 0.5 semitone, a factor of about
    // 1.0293.
    const double detune = f32(std::pow(kSemitoneRatio, static_cast<double>(f32((v.params[Detune] - 128) * kDetuneUnit))));
    // Half the table frequency: the oscillators sound an octave below the note.
    v.increment1 = f32(f * 0.5 / kFrameRate);
    // With a 440 Hz note and no detune, both oscillators advance 220 / 44100 ≈ 0.00499 cycles per
    // frame.
    v.increment2 = f32(0.5 * static_cast<double>(f32(detune * f)) / kFrameRate);
    v.phase1 = v.phase2 = 0.0;
    v.filterEnvPosition = 0.0f;
    v.fadeIn = 0;
    v.active = 1;
    // The previous note keeps its own filter, because work copied it into tail_ before this call.
    v.filter.reset();
}

void QrbSweep::updateDerived() {
    // Only current_ is refreshed, so the tail keeps its values; time byte 128 gives 256 / 128 /
    // 44100 per frame, ending the sweep after 22,050 frames.
    SweepVoice& v = current_;
    v.level1 = f32(v.params[Level1] / 255.0);
    v.level2 = f32(v.params[Level2] / 255.0);
    // Time 0 is an infinite rate: only the note's first frame gets the raise.
    v.filterEnvRate = v.params[FilterEnvTime] == 0
                          ? std::numeric_limits<float>::infinity()
                          : f32(kEnvelopeUnitsPerSecond / v.params[FilterEnvTime] / kFrameRate);
    v.cutoffBase = f32(v.params[Cutoff] * kCutoffHzPerStep);
    v.resonance = f32(v.params[Resonance] * kResonanceUnit);
    v.filterEnvAmount = f32(v.params[FilterEnvAmount] * kEnvelopeHzPerStep);
}

int QrbSweep::work(float* block, int frames, float gain) {
    // The first block takes this path too, with an inactive voice, so nothing sounds until a note
    // arrives.
    if (pendingNote_ == kNoteOff) {
        pendingNote_ = 0;
        tail_ = current_;
        current_.active = 0;
        tail_.fadeOut = kFadeOutFrames;
    } else if (pendingNote_ != 0) {
        // Copied before startNote overwrites current_; a tail that is still fading is cut off.
        tail_ = current_;
        tail_.fadeOut = kFadeOutFrames;
        startNote(pendingNote_);
        pendingNote_ = 0;
    }
    // Runs every block, so parameter changes reach the sounding note at once but never the tail.
    updateDerived();

    for (int i = 0; i < frames; ++i) {
        double out = 0.0;
        // The tail is skipped once fadeOut reaches 0, though it stays active.
        if (tail_.active != 0 && tail_.fadeOut != 0) out = f32(out + renderFrame(tail_, gain));
        if (current_.active != 0) out = f32(out + renderFrame(current_, gain));
        block[2 * i] = static_cast<float>(out);
        block[2 * i + 1] = static_cast<float>(out);
    }
    return 1;
}

float QrbSweep::renderFrame(SweepVoice& v, float gain) {
    const double a = f32(waveLookup(waveformId(v.params[Waveform1]), f32(v.phase1)) * static_cast<double>(v.level1));
    const double b = f32(waveLookup(waveformId(v.params[Waveform2]), f32(v.phase2)) * static_cast<double>(v.level2));
    float s = f32((b + a) * 0.5 * static_cast<double>(gain));
    if (v.fadeOut != 0) {
        // fadeOut 600 keeps the first frame at full level; 300 halves it.
        s = f32(static_cast<double>(s) * v.fadeOut / static_cast<double>(kFadeOutFrames));
        --v.fadeOut;
    }
    if (v.fadeIn < kFadeInFrames) {
        // The first frame is scaled by 0/60, the 60th by 59/60, and later frames not at all.
        s = f32(static_cast<double>(s) * v.fadeIn / static_cast<double>(kFadeInFrames));
        ++v.fadeIn;
    }
    // Filter outputs above 4 pass the signal unfiltered, like output 0.
    const int output = v.params[FilterOutput] <= kHighestFilterOutput ? v.params[FilterOutput] : 0;
    if (output != 0) {
        // Past position 1, or after the first frame when the time byte is 0, the cutoff stays at
        // cutoffBase.
        const double raise = v.filterEnvPosition <= 1.0f
                                 ? curveValue(kRootCurve, v.filterEnvPosition) * static_cast<double>(v.filterEnvAmount)
                                 : 0.0;
        float c = f32(static_cast<double>(v.cutoffBase) + static_cast<double>(f32(raise)));
        // For example, 22,050 + 25,500 Hz from an amount byte of 255 clamps to 22,050.
        if (c > kMaxCutoffHz) c = kMaxCutoffHz;
        v.filter.set(c, v.resonance);
    }
    const float out = v.filter.process(s, output);
    v.filterEnvPosition = f32(static_cast<double>(v.filterEnvPosition) + static_cast<double>(v.filterEnvRate));
    v.phase1 += v.increment1;
    v.phase2 += v.increment2;
    return out;
}
