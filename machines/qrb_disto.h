// qrb_disto: drive into a hard clipper, sample by sample.
#pragma once

#include <cstdint>

#include "engine/machine.h"
#include "engine/song_image.h"

class QrbDisto final : public MachineKind<QrbDisto> {
public:
    // Row bytes: drive = byte / 25.5 + 1 (1 .. 10.96), clip level = byte / 255.
    enum Byte { DistoDrive = 0, DistoClip };
    static constexpr int kRowBytes = 2;

    explicit QrbDisto(const MachineBlock& block);
    int work(float* block, int frames, float gain) override;
};
