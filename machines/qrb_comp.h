// qrb_comp: a static compression curve on each sample's own magnitude, then make-up gain.
#pragma once

#include <cstdint>

#include "machines/machine.h"
#include "song/effect_parameters.h"
#include "song/song_image.h"

class QrbComp final : public MachineKind<QrbComp> {
public:
    // Row bytes: threshold T = byte / 255, ratio = the byte as an integer divisor,
    // make-up gain M = byte / 255 × 20 (0 .. 19.92).
    using enum comp_row::Byte;
    static constexpr int kRowBytes = static_cast<int>(comp_row::kParameters.size());

    explicit QrbComp(const MachineBlock& block);
    int work(float* block, int frames, float gain) override;
};
