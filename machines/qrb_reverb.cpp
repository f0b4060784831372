// qrb_reverb: eight parallel feedback combs that both channels pass through, interleaved.
#include "machines/qrb_reverb.h"

#include <algorithm>

#include "dsp/bit_cast.h"
#include "dsp/float32.h"
#include "dsp/simd128.h"
#include "dsp/vector_clones.h"

namespace {

constexpr double kGuard = kDenormalGuard;
constexpr double kFeedbackBase = 0.73f;  // feedback = 0.25 × byte / 255 + 0.73: 0.73 .. 0.979
constexpr uint32_t kQuietNanBits = 0x7FC00000u;

// A quiet NaN of either sign arriving at the input is taken as silence.
float withoutQuietNan(float x) {
    return (bitCast<uint32_t>(x) & kQuietNanBits) == kQuietNanBits ? 0.0f : x;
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

namespace {

// Values (left and right interleaved) worked through the combs together.
constexpr int kChunkValues = 512;

#if defined(__wasm_simd128__)
using namespace simd128;

// combRun and mixOut for WebAssembly: the whole groups of four values of the run in simd128,
// the double steps on pairs, the float32 ones (the guard's additions) on all four. Return
// how many values they did; the plain loops do the rest.
int combRun128(float* line, const float* x, float* sum, int count, double feedback, double mix) {
    const v128_t guard = wasm_f32x4_splat(kDenormalGuard);
    const Doubles wet = mix, dry = 1.0 - mix;
    const int end = count / 4 * 4;
    for (int s = 0; s < end; s += 4) {
        const v128_t in = wasm_f32x4_add(loadFloats(x + s), guard);
        const v128_t delayed = loadFloats(line + s);
        const Doubles inLow = lowDoubles(in), inHigh = highDoubles(in);
        const Doubles delayedLow = lowDoubles(delayed), delayedHigh = highDoubles(delayed);
        const v128_t y = roundedFloats(dry * inLow + wet * delayedLow, dry * inHigh + wet * delayedHigh);
        const v128_t fed = roundedFloats(inLow + feedback * delayedLow, inHigh + feedback * delayedHigh);
        storeFloats(line + s, wasm_f32x4_add(fed, guard));
        storeFloats(sum + s, wasm_f32x4_add(loadFloats(sum + s), wasm_f32x4_add(y, guard)));
    }
    return end;
}

int mixOut128(float* out, const float* sum, int count, double dry, double wet) {
    const v128_t guard = wasm_f32x4_splat(kDenormalGuard);
    const int end = count / 4 * 4;
    for (int s = 0; s < end; s += 4) {
        const v128_t outs = loadFloats(out + s), sums = wasm_f32x4_add(loadFloats(sum + s), guard);
        storeFloats(out + s, roundedFloats(lowDoubles(outs) * dry + lowDoubles(sums) * wet,
                                           highDoubles(outs) * dry + highDoubles(sums) * wet));
    }
    return end;
}
#endif

// combStep over a run of values that does not pass the end of the comb's line: each slot
// is read and written once, so the values are independent of each other and the loop
// vectorizes. Each value's comb output is added into its sum, as in the per-frame loop.
LANTERN_VECTOR_CLONES void combRun(float* __restrict line, const float* __restrict x, float* __restrict sum,
        int count, double feedback, double mix) {
#if defined(__wasm_simd128__)
    const int done = combRun128(line, x, sum, count, feedback, mix);
    line += done;
    x += done;
    sum += done;
    count -= done;
#endif
    for (int s = 0; s < count; ++s) {
        const double in = f32(static_cast<double>(x[s]) + kGuard);
        const double delayed = line[s];
        const float y = f32((1.0 - mix) * in + mix * delayed);
        line[s] = f32(static_cast<double>(f32(in + feedback * delayed)) + kGuard);
        sum[s] = f32(static_cast<double>(sum[s]) + static_cast<double>(f32(static_cast<double>(y) + kGuard)));
    }
}

LANTERN_VECTOR_CLONES void mixOut(float* __restrict out, const float* __restrict sum, int count, double dry,
        double wet) {
#if defined(__wasm_simd128__)
    const int done = mixOut128(out, sum, count, dry, wet);
    out += done;
    sum += done;
    count -= done;
#endif
    for (int s = 0; s < count; ++s) {
        out[s] = f32(out[s] * dry + static_cast<double>(f32(sum[s] + kGuard)) * wet);
    }
}

}  // namespace

int QrbReverb::work(float* block, int frames, float /*gain*/) {
    // Bytes are 0 until a row sets them: dry and wet 0, so the machine is silent until then.
    const double dry = f32(currentRow[DryLevel] / 255.0);
    const double wet = f32(currentRow[WetLevel] / 255.0);
    const Factors factors{f32(0.25 * currentRow[Decay] / 255.0 + kFeedbackBase), f32(currentRow[CombMix] / 255.0)};
    // Every comb takes left, then right, of each frame, one line position after the other:
    // over the interleaved block, value after value. The sums add the combs in comb order.
    const int values = 2 * frames;
    for (int v = 0; v < values; ++v) block[v] = withoutQuietNan(block[v]);
    alignas(64) float sum[kChunkValues];
    for (int base = 0; base < values; base += kChunkValues) {
        const int count = std::min(kChunkValues, values - base);
        float* x = block + base;
        std::fill_n(sum, count, 0.0f);
        for (Comb& comb : combs) {
            for (int done = 0; done < count;) {
                const int run = std::min(count - done, comb.length - comb.position);
                combRun(comb.line.data() + comb.position, x + done, sum + done, run, factors.feedback, factors.mix);
                comb.position += run;
                if (comb.position == comb.length) comb.position = 0;
                done += run;
            }
        }
        mixOut(x, sum, count, dry, wet);
    }
    return 1;
}
