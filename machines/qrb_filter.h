// qrb_filter: a resonant state-variable filter per channel, keeping one of its outputs.
#pragma once

#include <cstdint>

#include "dsp/state_variable_filter.h"
#include "machines/machine.h"
#include "song/effect_parameters.h"
#include "song/song_image.h"

class QrbFilter final : public MachineKind<QrbFilter> {
public:
    // Row bytes: output number (0 bypass, 1 low, 2 high, 3 band, 4 notch),
    // cutoff = byte × 44,100 / 255 Hz, resonance = byte / 255.
    using enum filter_row::Byte;
    static constexpr int kRowBytes = static_cast<int>(filter_row::kParameters.size());

    explicit QrbFilter(const MachineBlock& block);
    void tick() override;
    int work(float* block, int frames, float gain) override;

    const StateVariableFilter& leftFilter() const { return left; }
    const StateVariableFilter& rightFilter() const { return right; }

private:
    // Before a row sets cutoff or resonance, frequency and damping stay 0: silent, finite.
    StateVariableFilter left;
    StateVariableFilter right;
};
