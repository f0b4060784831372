// qrb_flange: a flanger, a short sine-swept delay of the left input mixed into both channels.
#pragma once

#include <cstdint>
#include <vector>

#include "machines/machine.h"
#include "song/effect_parameters.h"
#include "song/song_image.h"

class QrbFlange final : public MachineKind<QrbFlange> {
public:
    // Row bytes: sweep rate byte / 25.5 Hz, delay (sin + 1.1) × depth frames, combine mode.
    using enum flange_row::Byte;
    // How the delayed signal y meets each channel's input x.
    enum Mode { Replace = 0, Add, Subtract, InvertedSubtract, Multiply };
    static constexpr int kRowBytes = static_cast<int>(flange_row::kParameters.size());
    static constexpr int kLineFrames = 88200;

    explicit QrbFlange(const MachineBlock& block);
    int work(float* block, int frames, float gain) override;
    size_t stateBytes() const override { return sizeof(*this) + line.size() * sizeof(float); }

private:
    std::vector<float> line;
    int writePosition = 0;
    int32_t frameCounter = 0;  // the sweep's time base, never reset
};
