// The machinery that qrb_bandsaw and qrb_sweep_b share: the rows, two voices per track (a new
// note takes the free one and sends the other into its release, so consecutive notes overlap),
// a timed envelope and a state-variable filter with a one-shot cutoff envelope, all over a
// Source that makes the raw oscillator mix. Mono on both channels.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/state_variable_filter.h"
#include "dsp/timed_envelope.h"
#include "machines/machine.h"
#include "song/song_image.h"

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

// The layout of a twin, from the enum of its row's byte numbers, where the shared bytes carry
// the same names.
template <class Byte>
constexpr TwinSynthLayout twinSynthLayout() {
    return {.tune = Byte::Tune,
            .detune = Byte::Detune,
            .attackTime = Byte::AttackTime,
            .decayTime = Byte::DecayTime,
            .sustainLevel = Byte::SustainLevel,
            .holdTime = Byte::HoldTime,
            .releaseTime = Byte::ReleaseTime,
            .filterOutput = Byte::FilterOutput,
            .cutoff = Byte::Cutoff,
            .resonance = Byte::Resonance,
            .filterEnvTime = Byte::FilterEnvTime,
            .filterEnvShape = Byte::FilterEnvShape,
            .filterEnvAmount = Byte::FilterEnvAmount,
            .globals = Byte::Note};
}

// Voice state apart from the oscillators.
struct TwinVoiceState {
    float increment1 = 0.0f;  // periods per frame, set at note start
    float increment2 = 0.0f;
    float filterEnvPosition = 0.0f;  // the envelope is over above 1
    float filterEnvRate = 0.0f;
    float pitchFactor = 0.0f;
    float cutoffBase = 0.0f;
    float resonance = 0.0f;
    float filterEnvAmount = 0.0f;
    TimedEnvelope envelope;
    bool playing = false;
    StateVariableFilter filter;
};

// Source provides: static constexpr TwinSynthLayout kLayout; start() at each note;
// prepare(parameter bytes) once per block; next(voice, gain) → the oscillator mix of one frame;
// advance(voice) after each frame that the voice completes. The members are defined in
// twin_voice_synth.cpp, for the two sources.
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
    void startVoice(Voice& voice, int note);
    void renderVoice(Voice& voice, float* block, int frames, float gain);

    NoteTable notes_;
    int tracks_ = 0;
    std::vector<Voice> voices_;
    std::array<bool, 2 * kMaxTracks> playing_{};
};
