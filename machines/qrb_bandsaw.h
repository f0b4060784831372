// qrb_bandsaw: a subtractive voice of two alias-free sawtooths, the second detuned, through a
// state-variable filter with a one-shot cutoff envelope, shaped by an envelope whose sustain
// lasts a set time. Two voices per track: a new note takes the free one and sends the other
// into its release, so consecutive notes overlap. Mono on both channels.
//
// qrb_sweep_b is its twin with table oscillators: both are TwinVoiceSynth, which holds the
// rows, note handling, envelopes and filter, over a Source that makes the raw oscillator mix.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/band_limited_saw.h"
#include "dsp/curve_tables.h"
#include "dsp/float32.h"
#include "dsp/state_variable_filter.h"
#include "engine/machine.h"
#include "engine/song_image.h"

// Byte numbers of the parameters that the twins share.
struct TwinSynthLayout {
    int tune;
    int detune;
    int attackTime;
    int decayTime;
    int sustainLevel;
    int holdTime;
    int releaseTime;
    int filterOutput;
    int cutoff;
    int resonance;
    int filterEnvTime;
    int filterEnvShape;
    int filterEnvAmount;
    int globals;  // the note byte of track t follows at globals + t
};

// Voice state apart from the oscillators. Counters are frames.
struct TwinVoiceState {
    float increment1 = 0.0f;  // periods per frame, set at note start
    float increment2 = 0.0f;
    float filterEnvPosition = 0.0f;  // the envelope is over above 1
    float filterEnvRate = 0.0f;
    float pitchFactor = 0.0f;
    float cutoffBase = 0.0f;
    float resonance = 0.0f;
    float filterEnvAmount = 0.0f;
    float level = 0.0f;  // last envelope value before the release; the release starts from it
    uint32_t attackCounter = 0;
    uint32_t releaseCountdown = 0;  // 0: not releasing
    bool playing = false;
    uint32_t decayCounter = 0;
    uint32_t holdCounter = 0;
    StateVariableFilter filter;
};

namespace twin_synth {

inline constexpr double kFrameRate = 44100.0;
inline constexpr double kSemitoneRatio = 1.0594631433486938;  // 2^(1/12) as float32
inline constexpr double kDetuneUnit = 0.0078125;              // 1 / 128: ±128 steps are ±1 semitone
inline constexpr double kTuneStepsPerSemitone = 10.0;
inline constexpr double kCutoffHzPerStep = 86.47058868408203; // 22,050 / 255 as float32
inline constexpr double kByteOver256 = 0.00390625;
inline constexpr double kEnvelopeHzPerStep = 100.0;
inline constexpr double kEnvelopeUnitsPerSecond = 256.0;      // envelope time bytes count 256ths of a second
inline constexpr uint32_t kShapeScale = 255;
inline constexpr uint32_t kFramesPer10ms = 441;
inline constexpr uint32_t kFramesPer100ms = 4410;

}  // namespace twin_synth

// Source provides: static constexpr TwinSynthLayout kLayout; start() at each note;
// prepare(parameter bytes) once per block; next(voice, gain) → the oscillator mix of one frame;
// advance(voice) after each frame that the voice completes.
template <class Source>
class TwinVoiceSynth : public Machine {
public:
    static constexpr TwinSynthLayout kLayout = Source::kLayout;
    static constexpr int kRecordBytes = kLayout.globals + kMaxTracks;

    struct Voice : TwinVoiceState {
        Source source;
    };

    explicit TwinVoiceSynth(const MachineBlock& block);

    void tick() override;
    int work(float* block, int frames, float gain) override;

    uint8_t parameter(int byte) const { return currentRow[byte]; }
    uint8_t trackNote(int track) const { return currentRow[kLayout.globals + track]; }
    const Voice& voice(int index) const { return voices_[index]; }
    bool voiceFlag(int index) const { return playing_[index]; }
    int tracks() const { return tracks_; }
    const NoteTable& notes() const { return notes_; }

private:
    uint32_t releaseLength() const { return currentRow[kLayout.releaseTime] * twin_synth::kFramesPer10ms; }
    void releaseVoice(Voice& voice) const {
        // A release under way is not restarted.
        if (voice.releaseCountdown == 0) voice.releaseCountdown = releaseLength();
    }
    void startVoice(Voice& voice, int note);
    void renderVoice(Voice& voice, float* block, int frames, float gain);

    NoteTable notes_;
    int tracks_ = 0;
    std::vector<Voice> voices_;
    std::array<bool, 2 * kMaxTracks> playing_{};
};

template <class Source>
TwinVoiceSynth<Source>::TwinVoiceSynth(const MachineBlock& block) {
    // Tracks beyond the tenth are stepped over in the rows and never play.
    tracks_ = std::min(block.tracks, kMaxTracks);
    const int rowBytes = kLayout.globals + block.tracks;
    buildRows(block, rowBytes, std::max(rowBytes, kRecordBytes));
    voices_.resize(2 * static_cast<size_t>(tracks_));
}

template <class Source>
void TwinVoiceSynth<Source>::tick() {
    const uint8_t* row = nextRow();
    if (row == nullptr) return;
    applyParameters(row, 0, kLayout.globals);
    for (int t = 0; t < tracks_; ++t) {
        if (row[kLayout.globals + t] != 0) currentRow[kLayout.globals + t] = row[kLayout.globals + t];
    }
    for (int t = 0; t < tracks_; ++t) {
        uint8_t& note = currentRow[kLayout.globals + t];
        Voice& a = voices_[2 * t];
        Voice& b = voices_[2 * t + 1];
        if (note == 0) continue;
        if (note == kNoteOff) {
            // Stays set: repeated at every tick, which changes nothing for a releasing voice.
            if (playing_[2 * t]) releaseVoice(a);
            if (playing_[2 * t + 1]) releaseVoice(b);
            continue;
        }
        if (!playing_[2 * t]) {
            startVoice(a, note);
            if (playing_[2 * t + 1]) releaseVoice(b);
            playing_[2 * t] = true;
        } else {
            releaseVoice(a);
            startVoice(b, note);
            playing_[2 * t + 1] = true;
        }
        note = 0;
    }
}

template <class Source>
void TwinVoiceSynth<Source>::startVoice(Voice& voice, int note) {
    using namespace twin_synth;
    voice.releaseCountdown = 0;
    const double detune = f32(std::pow(
        kSemitoneRatio, static_cast<double>(f32((currentRow[kLayout.detune] - 128) * kDetuneUnit))));
    const double f = notes_[note];
    // Half the table frequency: both oscillators sound an octave below the note.
    voice.increment1 = f32(f * 0.5 / kFrameRate);
    voice.increment2 = f32(static_cast<double>(f32(detune * f)) * 0.5 / kFrameRate);
    voice.attackCounter = voice.decayCounter = voice.holdCounter = 0;
    voice.level = 0.0f;
    voice.filterEnvPosition = 0.0f;
    voice.playing = true;
    voice.filter.reset();
    voice.source.start();
}

template <class Source>
int TwinVoiceSynth<Source>::work(float* block, int frames, float gain) {
    std::fill_n(block, static_cast<size_t>(frames) * 2, 0.0f);
    bool anyFlagged = false;
    for (size_t v = 0; v < voices_.size(); ++v) {
        if (playing_[v]) {
            anyFlagged = true;
            renderVoice(voices_[v], block, frames, gain);
        }
        playing_[v] = voices_[v].playing;
    }
    return anyFlagged ? 1 : 0;
}

template <class Source>
void TwinVoiceSynth<Source>::renderVoice(Voice& voice, float* block, int frames, float gain) {
    using namespace twin_synth;
    const uint8_t* p = currentRow.data();
    // Time 0 is an infinite rate: only the note's first frame gets the raise.
    voice.filterEnvRate = p[kLayout.filterEnvTime] == 0
                              ? std::numeric_limits<float>::infinity()
                              : f32(kEnvelopeUnitsPerSecond / p[kLayout.filterEnvTime] / kFrameRate);
    voice.cutoffBase = f32(p[kLayout.cutoff] * kCutoffHzPerStep);
    voice.resonance = f32(p[kLayout.resonance] * kByteOver256);
    voice.filterEnvAmount = f32(p[kLayout.filterEnvAmount] * kEnvelopeHzPerStep);
    voice.pitchFactor =
        f32(std::pow(kSemitoneRatio, static_cast<double>(f32((p[kLayout.tune] - 128) / kTuneStepsPerSemitone))));
    voice.source.prepare(p);

    const uint32_t attackFrames = p[kLayout.attackTime] * kFramesPer10ms;
    const uint32_t decayFrames = p[kLayout.decayTime] * kFramesPer10ms;
    const uint32_t releaseFrames = p[kLayout.releaseTime] * kFramesPer10ms;
    const uint32_t holdFrames = p[kLayout.holdTime] * kFramesPer100ms;
    const double sustain = f32(p[kLayout.sustainLevel] * kByteOver256);
    // Filter outputs above 4 pass the signal unfiltered, like output 0.
    const int output = p[kLayout.filterOutput] <= StateVariableFilter::Notch ? p[kLayout.filterOutput] : 0;
    const uint32_t shape = p[kLayout.filterEnvShape] * kShapeScale;

    for (int k = 0; k < frames; ++k) {
        const float x = voice.source.next(voice, gain);
        if (output != 0) {
            float raise = 0.0f;
            if (voice.filterEnvPosition <= 1.0f) {
                raise = f32(curveValue(shape, voice.filterEnvPosition) * static_cast<double>(voice.filterEnvAmount));
            }
            voice.filter.set(f32(static_cast<double>(raise) + static_cast<double>(voice.cutoffBase)), voice.resonance);
        }
        const double y = voice.filter.process(x, output);

        double out;
        if (voice.releaseCountdown > 0) {
            const uint32_t c = voice.releaseCountdown;
            voice.releaseCountdown = c - 1;
            // A release time set to 0 under way ends the release at once.
            if (voice.releaseCountdown == 0 || releaseFrames == 0) {
                voice.playing = false;
                return;
            }
            // A release time lowered under way holds the factor at 1 until the countdown is below it.
            const double factor = static_cast<double>(std::min(c, releaseFrames)) / releaseFrames;
            out = f32(factor * static_cast<double>(voice.level) * y);
        } else {
            double e;
            if (voice.attackCounter < attackFrames) {
                e = static_cast<double>(voice.attackCounter) / attackFrames;
                ++voice.attackCounter;
            } else if (voice.decayCounter < decayFrames) {
                const double t = static_cast<double>(voice.decayCounter) / decayFrames;
                ++voice.decayCounter;
                e = sustain + (1.0 - t) * (1.0 - sustain);
            } else {
                e = sustain;
                if (voice.holdCounter > holdFrames) {
                    voice.releaseCountdown = releaseFrames;
                } else {
                    ++voice.holdCounter;
                }
            }
            voice.level = f32(e);
            out = f32(static_cast<double>(voice.level) * y);
        }
        block[2 * k] = f32(static_cast<double>(block[2 * k]) + out);
        block[2 * k + 1] = f32(static_cast<double>(block[2 * k + 1]) + out);
        voice.filterEnvPosition =
            f32(static_cast<double>(voice.filterEnvRate) + static_cast<double>(voice.filterEnvPosition));
        voice.source.advance(voice);
    }
}

// Two band-limited sawtooths; they keep their phase and integrator across notes and take up
// a new pitch at their next wrap.
struct BandsawSource {
    static constexpr TwinSynthLayout kLayout = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

    void start() {}
    void prepare(const uint8_t*) {}
    float next(const TwinVoiceState& voice, float gain) {
        const double pitch = voice.pitchFactor;
        const double o1 = saw1.next(pitch * static_cast<double>(voice.increment1));
        const double o2 = saw2.next(pitch * static_cast<double>(voice.increment2));
        return f32((o2 + o1) * 0.5 * static_cast<double>(gain));
    }
    void advance(const TwinVoiceState&) {}

    BandLimitedSaw saw1;
    BandLimitedSaw saw2;
};

class QrbBandsaw : public MachineKind<QrbBandsaw, TwinVoiceSynth<BandsawSource>> {
public:
    // Parameter row: 13 global bytes, then one note byte per track.
    enum Byte {
        Tune = 0,
        Detune = 1,
        AttackTime = 2,
        DecayTime = 3,
        SustainLevel = 4,
        HoldTime = 5,
        ReleaseTime = 6,
        FilterOutput = 7,
        Cutoff = 8,
        Resonance = 9,
        FilterEnvTime = 10,
        FilterEnvShape = 11,
        FilterEnvAmount = 12,
        kGlobals = 13,
    };

    explicit QrbBandsaw(const MachineBlock& block);
};
