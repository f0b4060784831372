// qrb_filter: a resonant state-variable filter per channel, keeping one of its outputs.
#include "machines/qrb_filter.h"

#include "dsp/float32.h"

namespace {

constexpr double kHzPerCutoffStep = 172.94117647058823;  // 44,100 / 255, not limited to 22,050 Hz

}  // namespace

QrbFilter::QrbFilter(const MachineBlock& block) { buildRows(block, kRowBytes, kRowBytes); }

void QrbFilter::tick() {
    const uint8_t* row = nextRow();
    if (row == nullptr) return;
    applyParameters(row, 0, kRowBytes);
    if (row[FilterCutoff] == kNoValue && row[FilterResonance] == kNoValue) return;
    left.set(f32(currentRow[FilterCutoff] * kHzPerCutoffStep), f32(currentRow[FilterResonance] / 255.0));
    // The right filter shares the coefficients but keeps its own state.
    right.frequency = left.frequency;
    right.damping = left.damping;
}

int QrbFilter::work(float* block, int frames, float /*gain*/) {
    int output = currentRow[FilterOutput];
    // Output numbers above 4 select nothing: the block passes unchanged and the state holds.
    if (output > StateVariableFilter::Notch) output = StateVariableFilter::Bypass;
    if (output == StateVariableFilter::Bypass) return 1;
    for (int i = 0; i < frames; ++i) {
        float* frame = block + 2 * i;
        frame[0] = left.process(frame[0], output);
        frame[1] = right.process(frame[1], output);
    }
    return 1;
}
