// qrb_shaper: drive, then a threshold above which the signal is clipped or folded back toward 0.
#pragma once

#include <cstdint>

#include "machines/machine.h"
#include "song/effect_parameters.h"
#include "song/song_image.h"

class QrbShaper final : public MachineKind<QrbShaper> {
public:
    // Row bytes: drive = byte / 2.55 + 1 (1 .. 100.6), threshold T = byte / 255,
    // fold F = byte / 255 (0 clips hard at ±T).
    using enum shaper_row::Byte;
    static constexpr int kRowBytes = static_cast<int>(shaper_row::kParameters.size());

    explicit QrbShaper(const MachineBlock& block);
    int work(float* block, int frames, float gain) override;
};
