// qrb_sweep_b: the twin of qrb_bandsaw with two table oscillators, each with its own waveform
// and level, in place of the two sawtooths; the oscillators restart at phase 0 at every note.
#pragma once

#include "machines/qrb_bandsaw.h"

struct SweepBSource {
    static constexpr TwinSynthLayout kLayout = {0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    static constexpr int kWaveform1 = 1;
    static constexpr int kWaveform2 = 2;
    static constexpr int kLevel1 = 3;
    static constexpr int kLevel2 = 4;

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

class QrbSweepB : public MachineKind<QrbSweepB, TwinVoiceSynth<SweepBSource>> {
public:
    // Parameter row: 17 global bytes, then one note byte per track.
    enum Byte {
        Tune = 0,
        Waveform1 = 1,
        Waveform2 = 2,
        Level1 = 3,
        Level2 = 4,
        Detune = 5,
        AttackTime = 6,
        DecayTime = 7,
        SustainLevel = 8,
        HoldTime = 9,
        ReleaseTime = 10,
        FilterOutput = 11,
        Cutoff = 12,
        Resonance = 13,
        FilterEnvTime = 14,
        FilterEnvShape = 15,
        FilterEnvAmount = 16,
        kGlobals = 17,
    };

    explicit QrbSweepB(const MachineBlock& block);
};
