// qrb_reverb: eight parallel feedback combs that both channels pass through, interleaved.
#include "machines/qrb_reverb.h"

#include <bit>

#include "dsp/float32.h"

namespace {

constexpr double kGuard = kDenormalGuard;
constexpr double kFeedbackBase = 0.73f;  // feedback = 0.25 × byte / 255 + 0.73: 0.73 .. 0.979
constexpr uint32_t kQuietNanBits = 0x7FC00000u;

// A quiet NaN of either sign arriving at the input is taken as silence.
float withoutQuietNan(float x) {
    return (std::bit_cast<uint32_t>(x) & kQuietNanBits) == kQuietNanBits ? 0.0f : x;
}

}  // namespace

QrbReverb::QrbReverb(const MachineBlock& block) {
    buildRows(block, kRowBytes, kRowBytes);
    for (int j = 0; j < kCombCount; ++j) {
        // A comb reads and writes only its first `length` places of the line.
        combs[j].line.assign(kCombLengths[j], 0.0f);
        combs[j].length = kCombLengths[j];
    }
}

size_t QrbReverb::stateBytes() const {
    size_t bytes = sizeof(*this);
    for (const Comb& comb : combs) bytes += comb.line.size() * sizeof(float);
    return bytes;
}

float QrbReverb::combStep(Comb& comb, float x, const Factors& factors) {
    const double in = f32(static_cast<double>(x) + kGuard);
    float& slot = comb.line[comb.position];
    const double delayed = slot;
    const float y = f32((1.0 - factors.mix) * in + factors.mix * delayed);
    slot = f32(static_cast<double>(f32(in + factors.feedback * delayed)) + kGuard);
    if (++comb.position == comb.length) comb.position = 0;
    return f32(static_cast<double>(y) + kGuard);
}

int QrbReverb::work(float* block, int frames, float /*gain*/) {
    // Bytes are 0 until a row sets them: dry and wet 0, so the machine is silent until then.
    const double dry = f32(currentRow[DryLevel] / 255.0);
    const double wet = f32(currentRow[WetLevel] / 255.0);
    const Factors factors{f32(0.25 * currentRow[Decay] / 255.0 + kFeedbackBase), f32(currentRow[CombMix] / 255.0)};
    for (int i = 0; i < frames; ++i) {
        float* frame = block + 2 * i;
        frame[0] = withoutQuietNan(frame[0]);
        frame[1] = withoutQuietNan(frame[1]);
        float sumLeft = 0.0f;
        float sumRight = 0.0f;
        for (Comb& comb : combs) {
            sumLeft = f32(static_cast<double>(sumLeft) + combStep(comb, frame[0], factors));
            sumRight = f32(static_cast<double>(sumRight) + combStep(comb, frame[1], factors));
        }
        frame[0] = f32(frame[0] * dry + static_cast<double>(f32(sumLeft + kGuard)) * wet);
        frame[1] = f32(frame[1] * dry + static_cast<double>(f32(sumRight + kGuard)) * wet);
    }
    return 1;
}
