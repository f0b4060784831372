// qrb_sweep_b: the twin of qrb_bandsaw with two table oscillators, each with its own waveform
// and level, in place of the two sawtooths; the oscillators restart at phase 0 at every note.
#pragma once

#include <cstdint>

#include "machines/twin_voice_synth.h"
#include "song/instrument_parameters.h"

struct SweepBSource {
    static constexpr TwinSynthLayout kLayout = twinSynthLayout<sweep_b_row::Byte>();

    void start() {
        phase1 = 0.0f;
        phase2 = 0.0f;
    }
    void prepare(const uint8_t* parameters);
    float next(const TwinVoiceState& voice, float gain) const;
    void advance(const TwinVoiceState& voice);

    float phase1 = 0.0f;  // cycles, 0 .. 1
    float phase2 = 0.0f;
    float oscLevel1 = 0.0f;
    float oscLevel2 = 0.0f;
    int waveform1 = 0;
    int waveform2 = 0;
};

extern template class TwinVoiceSynth<SweepBSource>;

class QrbSweepB : public MachineKind<QrbSweepB, TwinVoiceSynth<SweepBSource>> {
public:
    // Parameter row: 17 global bytes, then one note byte per track.
    using enum sweep_b_row::Byte;
    static constexpr int kGlobals = machineLayout(MachineType::SweepB)->globals;

    explicit QrbSweepB(const MachineBlock& block);
};
