// qrb_reverb: eight parallel feedback combs that both channels pass through, interleaved.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "machines/machine.h"
#include "song/effect_parameters.h"
#include "song/song_image.h"

class QrbReverb final : public MachineKind<QrbReverb> {
public:
    // Row bytes, each byte / 255 as a level; byte 4 is kept but never read.
    using enum reverb_row::Byte;
    static constexpr int kRowBytes = static_cast<int>(reverb_row::kParameters.size());
    static constexpr int kCombCount = 8;
    // Lengths in line positions; each line holds left and right interleaved, so the delay in
    // frames is half of these. The odd lengths swap the channels on every pass.
    static constexpr std::array<int, kCombCount> kCombLengths = {1116, 1139, 1188, 1211, 1277, 1300, 1356, 1379};

    explicit QrbReverb(const MachineBlock& block);
    int work(float* block, int frames, float gain) override;
    size_t stateBytes() const override;

private:
    struct Comb {
        std::vector<float> line;
        int position = 0;
        int length = 0;
    };
    struct Factors {
        double feedback;
        double mix;
    };

    std::array<Comb, kCombCount> combs;
};
