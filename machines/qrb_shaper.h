// qrb_shaper: drive, then a threshold above which the signal is clipped or folded back toward 0.
#pragma once

#include <cstdint>

#include "engine/effect_parameters.h"
#include "engine/machine.h"

class QrbShaper final : public Machine {
public:
    // Row bytes: drive = byte / 2.55 + 1 (1 .. 100.6), threshold T = byte / 255,
    // fold F = byte / 255 (0 clips hard at ±T).
    using enum shaper_row::Byte;
    static constexpr int kRowBytes = static_cast<int>(shaper_row::kParameters.size());

    QrbShaper(int rows, const uint8_t* data);
    int work(float* block, int frames, float gain) override;
};
