// qrb_disto: drive into a hard clipper, sample by sample.
#pragma once

#include <cstdint>

#include "engine/machine.h"

class QrbDisto final : public Machine {
public:
    // Row bytes: drive = byte / 25.5 + 1 (1 .. 10.96), clip level = byte / 255.
    enum Byte { DistoDrive = 0, DistoClip };
    static constexpr int kRowBytes = 2;

    QrbDisto(int rows, const uint8_t* data);
    int work(float* block, int frames, float gain) override;
};
