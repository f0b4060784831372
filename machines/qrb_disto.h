// qrb_disto: drive into a hard clipper, sample by sample.
#pragma once

#include <cstdint>

#include "machines/machine.h"
#include "song/effect_parameters.h"
#include "song/song_image.h"

class QrbDisto final : public MachineKind<QrbDisto> {
public:
    // Row bytes: drive = byte / 25.5 + 1 (1 .. 10.96), clip level = byte / 255.
    using enum disto_row::Byte;
    static constexpr int kRowBytes = static_cast<int>(disto_row::kParameters.size());

    explicit QrbDisto(const MachineBlock& block);
    int work(float* block, int frames, float gain) override;
};
