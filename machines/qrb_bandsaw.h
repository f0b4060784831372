// qrb_bandsaw: a subtractive voice of two alias-free sawtooths, the second detuned, through a
// state-variable filter with a one-shot cutoff envelope, shaped by an envelope whose sustain
// lasts a set time. Two voices per track: a new note takes the free one and sends the other
// into its release, so consecutive notes overlap. Mono on both channels.
//
// qrb_sweep_b is its twin with table oscillators: both are TwinVoiceSynth, which holds the
// rows, note handling, envelopes and filter, over a Source that makes the raw oscillator mix.
#pragma once

#include <cstdint>

#include "dsp/band_limited_saw.h"
#include "dsp/float32.h"
#include "machines/twin_voice_synth.h"
#include "song/instrument_parameters.h"

// Two band-limited sawtooths; they keep their phase and integrator across notes and take up
// a new pitch at their next wrap.
struct BandsawSource {
    static constexpr TwinSynthLayout kLayout = twinSynthLayout<bandsaw_row::Byte>();

    void start() {}
    void prepare(const uint8_t*) {}
    float next(const TwinVoiceState& voice, float gain) {
        const double pitch = voice.pitchFactor;
        const double o1 = saw1.next(pitch * static_cast<double>(voice.increment1));
        const double o2 = saw2.next(pitch * static_cast<double>(voice.increment2));
        return f32((o2 + o1) * 0.5 * static_cast<double>(gain));
    }
    void advance(const TwinVoiceState&) {}

    BandLimitedSaw saw1;
    BandLimitedSaw saw2;
};

extern template class TwinVoiceSynth<BandsawSource>;

class QrbBandsaw : public MachineKind<QrbBandsaw, TwinVoiceSynth<BandsawSource>> {
public:
    // Parameter row: 13 global bytes, then one note byte per track.
    using enum bandsaw_row::Byte;
    static constexpr int kGlobals = machineLayout(MachineType::Bandsaw)->globals;

    explicit QrbBandsaw(const MachineBlock& block);
};
