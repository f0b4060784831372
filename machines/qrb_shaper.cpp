// qrb_shaper: drive, then a threshold above which the signal is clipped or folded back toward 0.
#include "machines/qrb_shaper.h"

#include <cmath>

#include "dsp/float32.h"

namespace {

constexpr double kDriveDivisor = 2.55f;  // the float32 value 2.549999952316284

// Where an overshoot of `over` (≥ 0) beyond T lands: |T − g| with g = fmod(over × F, 2T) × F,
// between 0 and T.
float fold(double over, double threshold, double foldFactor) {
    const double a = f32(over * foldFactor);
    // A threshold of 0 has no remainder; the overshoot then lands on the threshold itself (0).
    const double g = threshold == 0.0 ? 0.0 : f32(f32(std::fmod(a, 2.0 * threshold)) * foldFactor);
    return f32(threshold > g ? threshold - g : g - threshold);
}

}  // namespace

QrbShaper::QrbShaper(const MachineBlock& block) { buildRows(block, kRowBytes, kRowBytes); }

int QrbShaper::work(float* block, int frames, float gain) {
    // Bytes are 0 until a row sets them: threshold 0, so the output is silent.
    const float drive = f32(currentRow[ShaperDrive] / kDriveDivisor + 1.0);
    const float threshold = f32(currentRow[ShaperThreshold] / 255.0);
    const double foldFactor = f32(currentRow[ShaperFold] / 255.0);
    const double g = gain;
    for (int i = 0; i < 2 * frames; ++i) {
        float s = f32(block[i] / g);
        s = f32(static_cast<double>(s) * drive);
        if (s > threshold) s = fold(static_cast<double>(s) - threshold, threshold, foldFactor);
        if (s < -threshold) s = -fold(-static_cast<double>(s) - threshold, threshold, foldFactor);
        block[i] = f32(s * g);
    }
    return 1;
}
