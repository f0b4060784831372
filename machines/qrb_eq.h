// qrb_eq: a three-band equalizer; each band's single filter sees left and right alternately.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/state_variable_filter.h"
#include "machines/machine.h"
#include "song/effect_parameters.h"
#include "song/song_image.h"

class QrbEq final : public MachineKind<QrbEq> {
public:
    // Row bytes: gains (128 neutral, below cuts, above boosts up to 20×), then each band's
    // cutoff and resonance: low cutoff byte × 2 Hz, middle and high byte / 255 × 44,100 Hz.
    using enum eq_row::Byte;
    static constexpr int kRowBytes = static_cast<int>(eq_row::kParameters.size());
    static constexpr int kBandCount = 3;
    static constexpr int kNeutralGain = 128;

    explicit QrbEq(const MachineBlock& block);
    void tick() override;
    int work(float* block, int frames, float gain) override;

    const StateVariableFilter& bandFilter(int band) const { return filters[band]; }

private:
    // A band not yet given a cutoff or resonance keeps frequency and damping 0: silent, finite.
    std::array<StateVariableFilter, kBandCount> filters;
};
