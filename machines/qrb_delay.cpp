// qrb_delay: a stereo echo with one independent feedback delay line per side.
#include "machines/qrb_delay.h"

#include <algorithm>

#include "dsp/float32.h"

QrbDelay::QrbDelay(const MachineBlock& block) {
    buildRows(block, kRowBytes, kRowBytes);
    // The position never reaches the longest length the rows set, so the line need hold no
    // more (at least one frame: a length of 0 keeps the position at 0). This keeps copies of
    // the machine small.
    left.line.assign(longestLength(block, DelayLeft), 0.0f);
    right.line.assign(longestLength(block, DelayRight), 0.0f);
}

void QrbDelay::adoptSongData(const Machine& fresh) {
    Machine::adoptSongData(fresh);
    const auto& other = static_cast<const QrbDelay&>(fresh);
    if (other.left.line.size() > left.line.size()) left.line.resize(other.left.line.size(), 0.0f);
    if (other.right.line.size() > right.line.size()) right.line.resize(other.right.line.size(), 0.0f);
}

int QrbDelay::longestLength(const MachineBlock& block, int lengthByte) {
    int longest = 1;
    for (int row = 0; row < block.rowCount; ++row) {
        const uint8_t byte = block.rows[static_cast<size_t>(row) * kRowBytes + static_cast<size_t>(lengthByte)];
        if (byte != kNoValue) longest = std::max(longest, byte * kFramesPerLengthUnit);
    }
    return longest;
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
