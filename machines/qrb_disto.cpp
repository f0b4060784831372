// qrb_disto: drive into a hard clipper, sample by sample.
#include "machines/qrb_disto.h"

#include "dsp/float32.h"

QrbDisto::QrbDisto(const MachineBlock& block) { buildRows(block, kRowBytes, kRowBytes); }

int QrbDisto::work(float* block, int frames, float gain) {
    // Bytes are 0 until a row sets them: drive 1 and clip level 0, so the output is silent.
    const float drive = f32(currentRow[DistoDrive] / 25.5 + 1.0);
    const float clip = f32(currentRow[DistoClip] / 255.0);
    const double g = gain;
    for (int i = 0; i < 2 * frames; ++i) {
        float s = f32(block[i] / g);
        s = f32(static_cast<double>(s) * drive);
        if (s > clip) s = clip;
        if (s < -clip) s = -clip;
        block[i] = f32(s * g);
    }
    return 1;
}
