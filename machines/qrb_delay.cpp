// qrb_delay: a stereo echo with one independent feedback delay line per side.
#include "machines/qrb_delay.h"

#include "dsp/float32.h"

QrbDelay::QrbDelay(const MachineBlock& block) {
    buildRows(block, kRowBytes, kRowBytes);
    left.line.assign(kLineFrames, 0.0f);
    right.line.assign(kLineFrames, 0.0f);
}

float QrbDelay::processSide(Side& side, float x, int dry, int echo, int feedback, int lengthByte) {
    constexpr double guard = kDenormalGuard;
    float& slot = side.line[side.position];
    const double in = x;
    const double delayed = slot;
    const float y = f32(in * (dry / 255.0) + delayed * (echo / 255.0));
    slot = f32(static_cast<double>(f32(in + delayed * (feedback / 255.0))) + guard);
    const int length = lengthByte * kFramesPerLengthUnit;
    // A length byte of 0 keeps the position at 0: the line then echoes the previous frame.
    side.position = length == 0 ? 0 : (side.position + 1) % length;
    return f32(static_cast<double>(y) + guard);
}

int QrbDelay::work(float* block, int frames, float /*gain*/) {
    // Bytes are 0 until a row sets them: silent output and a one-frame line, nothing undefined.
    const uint8_t* p = currentRow.data();
    for (int i = 0; i < frames; ++i) {
        float* frame = block + 2 * i;
        frame[0] = processSide(left, frame[0], p[DryLeft], p[EchoLeft], p[FeedbackLeft], p[DelayLeft]);
        frame[1] = processSide(right, frame[1], p[DryRight], p[EchoRight], p[FeedbackRight], p[DelayRight]);
    }
    return 1;
}
