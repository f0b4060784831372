// qrb_delay: a stereo echo with one independent feedback delay line per side.
#pragma once

#include <cstdint>
#include <vector>

#include "machines/machine.h"
#include "song/effect_parameters.h"
#include "song/song_image.h"

class QrbDelay final : public MachineKind<QrbDelay> {
public:
    // Row bytes; levels and amounts are byte / 255, lengths byte × 340 frames. Bytes 6 and 7 are unused.
    using enum delay_row::Byte;
    static constexpr int kRowBytes = static_cast<int>(delay_row::kParameters.size());
    static constexpr int kFramesPerLengthUnit = 340;  // 7.7 ms

    explicit QrbDelay(const MachineBlock& block);
    int work(float* block, int frames, float gain) override;
    // Another version of the song may set longer delays: the lines grow with zeros, which is
    // what the places never reached so far hold.
    void adoptSongData(const Machine& fresh) override;
    size_t stateBytes() const override { return sizeof(*this) + (left.line.size() + right.line.size()) * sizeof(float); }

private:
    struct Side {
        std::vector<float> line;
        int position = 0;
    };
    static int longestLength(const MachineBlock& block, int lengthByte);
    // One sample through one side's line; returns the output sample.
    float processSide(Side& side, float x, int dry, int echo, int feedback, int lengthByte);
    // The block's samples of one side (every second value from `samples`) through its line.
    void workSide(Side& side, float* samples, int frames, int dry, int echo, int feedback, int lengthByte);

    Side left;
    Side right;
};
