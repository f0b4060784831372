// qrb_monsta: the main polyphonic synthesizer. Each track plays through a pair of voices;
// a voice mixes three detuned unison oscillator stacks spread across the stereo field,
// shapes them with an amplitude envelope and sends each channel through a biquad whose
// cutoff follows a second envelope and an LFO. Notes alternate between the pair so that
// releases overlap, or, in glide mode, slide on one voice.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/adsr_envelope.h"
#include "dsp/biquad.h"
#include "dsp/lfo.h"
#include "dsp/random.h"
#include "dsp/unison_stack.h"
#include "machines/machine.h"
#include "song/instrument_parameters.h"
#include "song/song_image.h"

class QrbMonsta;

class MonstaVoice {
public:
    static constexpr int kOscillators = kStackOscillators;
    static constexpr int kMaxUnison = kMaxUnisonCopies;

    // Draws the random start phases: copy by copy, one per oscillator.
    explicit MonstaVoice(const QrbMonsta* owner);

    void updateParams();
    void noteOn(int note);
    bool render(float* block, int frames, float gain);

    const QrbMonsta* owner;
    AdsrEnvelope ampEnv;
    AdsrEnvelope filterEnv;
    Lfo lfo;
    float panCentre = 0.0f;
    int32_t unisonVoices = 1;
    std::array<Waveform, kOscillators> waveform{};
    int32_t filterType = 0;
    std::array<int32_t, kOscillators> transpose{};
    std::array<std::array<double, kMaxUnison>, kOscillators> phase{};  // cycles, never wrapped
    std::array<float, kOscillators> level{};
    float cutoff = 0.0f;
    float filterEnvAmount = 0.0f;
    float resonance = 0.0f;
    double unisonDetune = 0.0;
    std::array<float, kOscillators> increment{};
    std::array<double, kOscillators> glideStep{};
    float lfoAmount = 0.0f;
    bool finished = true;
    int32_t glideTime = 0;
    int32_t glideRemaining = 0;
    Biquad biquadLeft;
    Biquad biquadRight;
    // The inputs the biquads were last set up with: left and right share their coefficients,
    // and they are set up again only when the type, cutoff or q changes (or after a clear).
    bool filterSetUp = false;
    int32_t setUpType = 0;
    uint32_t setUpCutoff = 0;  // float32 bits
    uint32_t setUpQ = 0;

private:
    void setUpFilter(float cutoffHz);
};

class QrbMonsta : public MachineKind<QrbMonsta> {
public:
    explicit QrbMonsta(const MachineBlock& block);
    // A copy's voices answer to the copy.
    QrbMonsta(const QrbMonsta& other);
    // Takes over the other's playing state (the same song: same tracks); voices answer to this.
    QrbMonsta& operator=(const QrbMonsta& other);

    void tick() override;
    int work(float* block, int frames, float gain) override;
    size_t stateBytes() const override { return sizeof(*this) + voices_.size() * sizeof(MonstaVoice) + currentRow.size(); }
    // Noise oscillators draw from the engine's generator: true when a row selects one.
    bool drawsRandomNumbers() const override { return drawsRandom_; }
    void attachRandom(RandomGenerator& random) override { random_ = &random; }
    void adoptSongData(const Machine& fresh) override;

    // Parameter row: 29 global bytes, then one note byte per track.
    using enum monsta_row::Byte;
    static constexpr int kGlobals = machineLayout(MachineType::Monsta)->globals;
    static constexpr int kRecordBytes = kGlobals + kMaxTracks;

    uint8_t parameter(int byte) const { return currentRow[byte]; }
    const uint8_t* parameters() const { return currentRow.data(); }
    uint8_t pendingNote(int track) const { return currentRow[kGlobals + track]; }
    const NoteTable& notes() const { return notes_; }
    int tracks() const { return tracks_; }
    MonstaVoice& voice(int index) { return voices_[index]; }
    int currentVoice(int track) const { return currentVoice_[track]; }
    RandomGenerator& random() const { return *random_; }

private:
    void dispatch(int track);

    NoteTable notes_;
    int tracks_ = 0;
    std::vector<MonstaVoice> voices_;
    std::array<uint8_t, kMaxTracks> currentVoice_{};
    bool drawsRandom_ = false;
    RandomGenerator* random_ = &processRandom();  // where this machine lives: not copied by assignment
};
