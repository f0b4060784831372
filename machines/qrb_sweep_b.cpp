// qrb_sweep_b: two wave-table oscillators per voice on the shared twin-voice machinery.
#include "machines/qrb_sweep_b.h"

#include "dsp/float32.h"
#include "dsp/wave_tables.h"

static_assert(SweepBSource::kLayout.globals == QrbSweepB::kGlobals);

namespace {

constexpr int kSilenceTable = 5;

// Waveform ids above 5 read the silent table.
int waveformId(uint8_t byte) { return byte <= kSilenceTable ? byte : kSilenceTable; }

float wrapOnce(double phase) {
    // Strictly above 1: a phase of exactly 1.0 stays for one frame and reads like 0.
    const float p = f32(phase);
    return p > 1.0f ? f32(static_cast<double>(p) - 1.0) : p;
}

}  // namespace

void SweepBSource::prepare(const uint8_t* parameters) {
    oscLevel1 = f32(parameters[sweep_b_row::Level1] / 255.0);
    oscLevel2 = f32(parameters[sweep_b_row::Level2] / 255.0);
    waveform1 = waveformId(parameters[sweep_b_row::Waveform1]);
    waveform2 = waveformId(parameters[sweep_b_row::Waveform2]);
}

float SweepBSource::next(const TwinVoiceState&, float gain) const {
    const double o1 = f32(waveLookup(waveform1, phase1) * static_cast<double>(oscLevel1));
    const double o2 = f32(waveLookup(waveform2, phase2) * static_cast<double>(oscLevel2));
    return f32((o2 + o1) * 0.5 * static_cast<double>(gain));
}

void SweepBSource::advance(const TwinVoiceState& voice) {
    const double pitch = voice.pitchFactor;
    phase1 = wrapOnce(static_cast<double>(voice.increment1) * pitch + static_cast<double>(phase1));
    phase2 = wrapOnce(static_cast<double>(voice.increment2) * pitch + static_cast<double>(phase2));
}

QrbSweepB::QrbSweepB(const MachineBlock& block) : MachineKind(block) {}
