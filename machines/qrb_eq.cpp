// qrb_eq: a three-band equalizer; each band's single filter sees left and right alternately.
#include "machines/qrb_eq.h"

#include "dsp/float32.h"

namespace {

using Svf = StateVariableFilter;

struct Band {
    int gainByte;
    int frequencyByte;
    int resonanceByte;
    int cutOutput;    // the filter output that lacks the band: crossfaded toward to cut
    int boostOutput;  // the filter output that holds the band: added to boost
};

constexpr std::array<Band, QrbEq::kBandCount> kBands = {{
    {QrbEq::EqLowGain, QrbEq::EqLowFreq, QrbEq::EqLowResonance, Svf::High, Svf::Low},
    {QrbEq::EqMidGain, QrbEq::EqMidFreq, QrbEq::EqMidResonance, Svf::Notch, Svf::Band},
    {QrbEq::EqHighGain, QrbEq::EqHighFreq, QrbEq::EqHighResonance, Svf::Low, Svf::High},
}};

constexpr double kCutPerGainStep = 0.0078125;  // 1/128: gain 128 restores the input exactly
constexpr double kMaxBoost = 20.0;

// The low band's cutoff is byte × 2 Hz (0 .. 508 Hz); the others span byte / 255 × 44,100 Hz.
float cutoffOf(int band, int byte) { return band == 0 ? f32(byte * 2.0) : f32(byte / 255.0 * 44100.0); }

}  // namespace

QrbEq::QrbEq(const MachineBlock& block) { buildRows(block, kRowBytes, kRowBytes); }

void QrbEq::tick() {
    const uint8_t* row = nextRow();
    if (row == nullptr) return;
    applyParameters(row, 0, kRowBytes);
    for (int b = 0; b < kBandCount; ++b) {
        const Band& band = kBands[b];
        if (row[band.frequencyByte] == kNoValue && row[band.resonanceByte] == kNoValue) continue;
        filters[b].set(cutoffOf(b, currentRow[band.frequencyByte]), f32(currentRow[band.resonanceByte] / 255.0));
    }
}

int QrbEq::work(float* block, int frames, float /*gain*/) {
    // Per band: which output to read and how to weigh it, fixed for the block.
    struct Stage {
        bool boost;
        int output;
        double weight;  // cut: share of (v − y) restored; boost: amount of the band added
    };
    std::array<Stage, kBandCount> stages{};
    for (int b = 0; b < kBandCount; ++b) {
        const int gainByte = currentRow[kBands[b].gainByte];
        if (gainByte <= kNeutralGain) {
            stages[b] = {false, kBands[b].cutOutput, gainByte * kCutPerGainStep};
        } else {
            const float amount = f32((gainByte - kNeutralGain) / 127.0 * kMaxBoost);
            stages[b] = {true, kBands[b].boostOutput, amount};
        }
    }
    for (int i = 0; i < 2 * frames; ++i) {
        float v = block[i];
        for (int b = 0; b < kBandCount; ++b) {
            const Stage& stage = stages[b];
            const double y = filters[b].process(v, stage.output);
            v = stage.boost ? f32(v + y * stage.weight) : f32(y + (v - y) * stage.weight);
        }
        block[i] = v;
    }
    return 1;
}
