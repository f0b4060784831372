// qrb_delay: a stereo echo with one independent feedback delay line per side.
#include "machines/qrb_delay.h"

#include <algorithm>

#include "dsp/float32.h"
#include "dsp/simd128.h"
#include "dsp/vector_clones.h"

namespace {

constexpr double kGuard = kDenormalGuard;

// One side's levels for the block: byte / 255 each, as the per-sample arithmetic had them.
struct SideLevels {
    double dry;
    double echo;
    double feedback;
};

#if defined(__wasm_simd128__)
using namespace simd128;

// delayRun for WebAssembly: the whole groups of four samples of the run in simd128, the
// double steps on pairs, the float32 ones (the guard's additions) on all four. The other
// side's samples between them are written back as they were. Returns how many samples it
// did; the plain loop does the rest.
int delayRun128(float* line, float* samples, int count, double dry, double echo, double feedback) {
    const v128_t guard = wasm_f32x4_splat(kDenormalGuard);
    const int end = count / 4 * 4;
    for (int s = 0; s < end; s += 4) {
        float* frames = samples + 2 * s;
        const v128_t first = loadFloats(frames), second = loadFloats(frames + 4), delayed = loadFloats(line + s);
        const Doubles inLow = lowDoubles(wasm_i32x4_shuffle(first, first, 0, 2, 0, 2));
        const Doubles inHigh = lowDoubles(wasm_i32x4_shuffle(second, second, 0, 2, 0, 2));
        const Doubles delayedLow = lowDoubles(delayed), delayedHigh = highDoubles(delayed);
        const v128_t y = roundedFloats(inLow * dry + delayedLow * echo, inHigh * dry + delayedHigh * echo);
        const v128_t fed = roundedFloats(inLow + delayedLow * feedback, inHigh + delayedHigh * feedback);
        storeFloats(line + s, wasm_f32x4_add(fed, guard));
        const v128_t outs = wasm_f32x4_add(y, guard);
        storeFloats(frames, wasm_i32x4_shuffle(outs, first, 0, 5, 1, 7));
        storeFloats(frames + 4, wasm_i32x4_shuffle(outs, second, 2, 5, 3, 7));
    }
    return end;
}
#endif

// The per-sample step over a run of one side's samples (every second value of the block)
// that does not pass the end of the line: each slot is read, then written, once, so the
// samples are independent and the loop vectorizes.
LANTERN_VECTOR_CLONES void delayRun(float* __restrict line, float* __restrict samples, int count, double dry,
        double echo, double feedback) {
#if defined(__wasm_simd128__)
    const int done = delayRun128(line, samples, count, dry, echo, feedback);
    line += done;
    samples += 2 * done;
    count -= done;
#endif
    for (int s = 0; s < count; ++s) {
        const double in = samples[2 * s];
        const double delayed = line[s];
        const float y = f32(in * dry + delayed * echo);
        line[s] = f32(static_cast<double>(f32(in + delayed * feedback)) + kGuard);
        samples[2 * s] = f32(static_cast<double>(y) + kGuard);
    }
}

}  // namespace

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
    float& slot = side.line[side.position];
    const double in = x;
    const double delayed = slot;
    const float y = f32(in * (dry / 255.0) + delayed * (echo / 255.0));
    slot = f32(static_cast<double>(f32(in + delayed * (feedback / 255.0))) + kGuard);
    const int length = lengthByte * kFramesPerLengthUnit;
    // A length byte of 0 keeps the position at 0: the line then echoes the previous frame.
    side.position = length == 0 ? 0 : (side.position + 1) % length;
    return f32(static_cast<double>(y) + kGuard);
}

void QrbDelay::workSide(Side& side, float* samples, int frames, int dry, int echo, int feedback, int lengthByte) {
    const int length = lengthByte * kFramesPerLengthUnit;
    const SideLevels levels{dry / 255.0, echo / 255.0, feedback / 255.0};
    for (int i = 0; i < frames;) {
        if (length == 0 || side.position >= length) {
            // A line of one frame, or a position beyond a line that a row has shortened: one
            // sample at a time.
            samples[2 * i] = processSide(side, samples[2 * i], dry, echo, feedback, lengthByte);
            ++i;
            continue;
        }
        const int run = std::min(frames - i, length - side.position);
        delayRun(side.line.data() + side.position, samples + 2 * static_cast<size_t>(i), run, levels.dry, levels.echo,
                 levels.feedback);
        side.position += run;
        if (side.position == length) side.position = 0;
        i += run;
    }
}

int QrbDelay::work(float* block, int frames, float /*gain*/) {
    // Bytes are 0 until a row sets them: silent output and a one-frame line, nothing undefined.
    // The two sides share nothing, so each goes through the block on its own.
    const uint8_t* p = currentRow.data();
    workSide(left, block, frames, p[DryLeft], p[EchoLeft], p[FeedbackLeft], p[DelayLeft]);
    workSide(right, block + 1, frames, p[DryRight], p[EchoRight], p[FeedbackRight], p[DelayRight]);
    return 1;
}
