// qrb_drum: a one-track percussion synthesizer with three independently struck voices:
// a pitch-swept decaying sine, a blend of noise and a swept sine, and decaying noise.
#pragma once

#include <cstdint>

#include "dsp/noise_table.h"
#include "machines/machine.h"
#include "song/instrument_parameters.h"
#include "song/song_image.h"

class QrbDrum : public MachineKind<QrbDrum> {
public:
    explicit QrbDrum(const MachineBlock& block);

    int work(float* block, int frames, float gain) override;
    bool readsNoiseStream() const override { return true; }
    void attachNoise(NoiseStream& noise) override { noiseStream_ = &noise; }

    // Parameter row: 14 global bytes, then the track's three trigger bytes.
    using enum drum_row::Byte;
    static constexpr int kRowBytes = static_cast<int>(drum_row::kParameters.size());

    // A voice has never been struck (position 0, step 0) or sounds while its decay position
    // is not above 1.
    struct Voice {
        float level = 0.0f;
        float phase = 0.0f;           // cycles
        float pitchPosition = 0.0f;
        float pitchStep = 0.0f;
        float decayPosition = 0.0f;
        float decayStep = 0.0f;
        float toneShare = 0.0f;       // mixed voice only
    };

    const Voice& tone() const { return tone_; }
    const Voice& mixed() const { return mixed_; }
    const Voice& noise() const { return noise_; }
    uint8_t parameter(int byte) const { return currentRow[byte]; }

private:
    void strike();

    Voice tone_;
    Voice mixed_;
    Voice noise_;
    NoiseStream* noiseStream_ = &defaultNoiseStream();
};
