// qrb_shaper: drive, then a threshold above which the signal is clipped or folded back toward 0.
#pragma once

#include <cstdint>

#include "engine/machine.h"
#include "engine/song_image.h"

class QrbShaper final : public MachineKind<QrbShaper> {
public:
    // Row bytes: drive = byte / 2.55 + 1 (1 .. 100.6), threshold T = byte / 255,
    // fold F = byte / 255 (0 clips hard at ±T).
    enum Byte { ShaperDrive = 0, ShaperThreshold, ShaperFold };
    static constexpr int kRowBytes = 3;

    explicit QrbShaper(const MachineBlock& block);
    int work(float* block, int frames, float gain) override;
};
