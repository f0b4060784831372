// qrb_flange: a flanger, a short sine-swept delay of the left input mixed into both channels.
#include "machines/qrb_flange.h"

#include "dsp/float32.h"
#include "dsp/sine_cosine.h"

namespace {

constexpr double kGuard = kDenormalGuard;
constexpr double kPi = 3.14159;  // the sweep's own value of π
constexpr double kSampleRate = 44100.0;
constexpr double kDelayOffset = 1.1;  // the delay never reaches 0: 0.1 × depth at the sine's trough

}  // namespace

QrbFlange::QrbFlange(const MachineBlock& block) {
    buildRows(block, kRowBytes, kRowBytes);
    line.assign(kLineFrames, 0.0f);
}

int QrbFlange::work(float* block, int frames, float gain) {
    // Bytes are 0 until a row sets them: the output is the left input of two seconds earlier.
    const double w = f32(currentRow[FlangeRate] / 25.5 * 2.0 * kPi / kSampleRate);
    const double depth = currentRow[FlangeDepth];
    const int mode = currentRow[FlangeMode];
    const double g = gain;
    for (int i = 0; i < frames; ++i) {
        float* frame = block + 2 * i;
        const float phase = f32(frameCounter * w);
        const float s = f32(sine(static_cast<double>(phase)));
        const double delay = f32((s + kDelayOffset) * depth);
        // Rounding to nearest (not truncating) makes the fraction negative above one half: the
        // read then extrapolates a little beyond the nearer sample.
        const double fraction = f32(delay - roundEven(delay));
        const double back = writePosition - delay;
        const int i1 = static_cast<int>(roundEven(back + kLineFrames)) % kLineFrames;
        const int i2 = static_cast<int>(roundEven((back - 1.0) + kLineFrames)) % kLineFrames;
        const float mixed = f32((1.0 - fraction) * line[i1] + fraction * line[i2]);
        const double y = f32(static_cast<double>(mixed) + kGuard);

        line[writePosition] = frame[0];
        if (++writePosition == kLineFrames) writePosition = 0;

        for (int c = 0; c < 2; ++c) {
            const double x = frame[c];
            switch (mode) {
                case Replace: frame[c] = f32(y); break;
                case Add: frame[c] = f32(x + y); break;
                case Subtract: frame[c] = f32(x - y); break;
                case InvertedSubtract: frame[c] = f32(y - x); break;
                case Multiply: frame[c] = f32(g * ((x / g) * (y / g))); break;
                default: break;  // other modes pass the block, while the line and sweep run on
            }
        }
        // Wraps after about 13.5 hours instead of overflowing.
        frameCounter = static_cast<int32_t>(static_cast<uint32_t>(frameCounter) + 1u);
    }
    return 1;
}
