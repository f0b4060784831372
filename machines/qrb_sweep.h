// qrb_sweep: a monophonic two-oscillator instrument with a filter sweep. A new note or a note
// off hands the sounding voice to a tail that fades out over 600 frames while the new note
// fades in over 60, so notes never click.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/state_variable_filter.h"
#include "machines/machine.h"
#include "song/instrument_parameters.h"
#include "song/song_image.h"

class QrbSweep : public MachineKind<QrbSweep> {
public:
    explicit QrbSweep(const MachineBlock& block);

    void tick() override;
    int work(float* block, int frames, float gain) override;

    // Parameter row: 10 global bytes and the note byte.
    using enum sweep_row::Byte;
    static constexpr int kParams = machineLayout(MachineType::Sweep)->globals;
    static constexpr int kRowBytes = static_cast<int>(sweep_row::kParameters.size());

    static constexpr uint32_t kFadeInFrames = 60;
    static constexpr uint32_t kFadeOutFrames = 600;

    struct SweepVoice {
        std::array<uint8_t, kParams> params{};
        float increment1 = 0.0f;
        double phase1 = 0.0;   // cycles, never wrapped
        float increment2 = 0.0f;
        double phase2 = 0.0;
        float filterEnvPosition = 0.0f;
        float filterEnvRate = 0.0f;
        float level1 = 0.0f;
        float level2 = 0.0f;
        float cutoffBase = 0.0f;
        float resonance = 0.0f;
        float filterEnvAmount = 0.0f;
        uint32_t fadeIn = 0;
        uint32_t fadeOut = 0;
        int32_t active = 0;
        StateVariableFilter filter;
    };

    const SweepVoice& current() const { return current_; }
    const SweepVoice& tail() const { return tail_; }
    int pendingNote() const { return pendingNote_; }

private:
    void startNote(int note);
    void updateDerived();
    static float renderFrame(SweepVoice& voice, float gain);

    NoteTable notes_;
    SweepVoice current_;
    SweepVoice tail_;
    int pendingNote_ = kNoteOff;
};
