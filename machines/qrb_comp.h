// qrb_comp: a static compression curve on each sample's own magnitude, then make-up gain.
#pragma once

#include <cstdint>

#include "engine/machine.h"
#include "engine/song_image.h"

class QrbComp final : public MachineKind<QrbComp> {
public:
    // Row bytes: threshold T = byte / 255, ratio = the byte as an integer divisor,
    // make-up gain M = byte / 255 × 20 (0 .. 19.92).
    enum Byte { CompThreshold = 0, CompRatio, CompMakeup };
    static constexpr int kRowBytes = 3;

    explicit QrbComp(const MachineBlock& block);
    int work(float* block, int frames, float gain) override;
};
