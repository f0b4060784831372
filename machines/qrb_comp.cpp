// qrb_comp: a static compression curve on each sample's own magnitude, then make-up gain.
#include "machines/qrb_comp.h"

#include <cmath>

#include "dsp/float32.h"

QrbComp::QrbComp(const MachineBlock& block) { buildRows(block, kRowBytes, kRowBytes); }

int QrbComp::work(float* block, int frames, float gain) {
    // Bytes are 0 until a row sets them: make-up gain 0, so the output is silent.
    const float threshold = f32(currentRow[CompThreshold] / 255.0);
    const int ratio = currentRow[CompRatio];
    const double makeup = f32(currentRow[CompMakeup] / 255.0 * 20.0);
    const double g = gain;
    for (int i = 0; i < 2 * frames; ++i) {
        const float s = f32(block[i] / g);
        float a = std::fabs(s);
        if (a > threshold) {
            // A ratio of 0 acts as an infinite ratio: magnitudes above T are held at T.
            a = ratio == 0 ? threshold : f32(threshold + (static_cast<double>(a) - threshold) / ratio);
        }
        const double sign = s < 0.0f ? -1.0 : 1.0;  // +1 for zeros of either sign
        const float v = f32(a * makeup * sign);
        block[i] = f32(v * g);
    }
    return 1;
}
