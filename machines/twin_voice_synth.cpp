// The twin-voice machinery, instantiated here for the sawtooth and the wave-table sources.
#include "machines/twin_voice_synth.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/curve_tables.h"
#include "dsp/float32.h"
#include "machines/qrb_bandsaw.h"
#include "machines/qrb_sweep_b.h"

namespace {

constexpr double kFrameRate = 44100.0;
constexpr double kSemitoneRatio = 1.0594631433486938;  // 2^(1/12) as float32
constexpr double kDetuneUnit = 0.0078125;              // 1 / 128: ±128 steps are ±1 semitone
// Tune byte 138 is one semitone above the centre byte 128.
constexpr double kTuneStepsPerSemitone = 10.0;
constexpr double kCutoffHzPerStep = 86.47058868408203; // 22,050 / 255 as float32
constexpr double kByteOver256 = 0.00390625;
constexpr double kEnvelopeHzPerStep = 100.0;
constexpr double kEnvelopeUnitsPerSecond = 256.0;      // envelope time bytes count 256ths of a second
constexpr uint32_t kShapeScale = 255;
// At 44,100 frames per second, envelope time bytes count 10 ms steps and hold bytes count 100 ms
// steps.
constexpr uint32_t kFramesPer10ms = 441;
constexpr uint32_t kFramesPer100ms = 4410;

}  // namespace

template <class Source>
TwinVoiceSynth<Source>::TwinVoiceSynth(const MachineBlock& block) {
    // Tracks beyond the tenth are stepped over in the rows and never play.
    tracks_ = std::min(block.tracks, kMaxTracks);
    // Rows keep the block's full track count so they line up; storage of at least kRecordBytes
    // keeps the note bytes of kMaxTracks tracks in range.
    const int rowBytes = kLayout.globals + block.tracks;
    buildRows(block, rowBytes, std::max(rowBytes, kRecordBytes));
    // Voices 2t and 2t + 1 belong to track t.
    voices_.resize(2 * static_cast<size_t>(tracks_));
}

template <class Source>
void TwinVoiceSynth<Source>::tick() {
    const uint8_t* row = nextRow();
    if (row == nullptr) return;
    applyParameters(row, 0, kLayout.globals);
    for (int t = 0; t < tracks_; ++t) {
        // A note byte of 0 keeps the stored note, which is cleared once it starts, so a note plays
        // once.
        if (row[kLayout.globals + t] != 0) currentRow[kLayout.globals + t] = row[kLayout.globals + t];
    }
    // Release byte 50 gives 50 × 441 = 22,050 frames, half a second.
    const uint32_t releaseFrames = currentRow[kLayout.releaseTime] * kFramesPer10ms;
    for (int t = 0; t < tracks_; ++t) {
        uint8_t& note = currentRow[kLayout.globals + t];
        Voice& a = voices_[2 * t];
        Voice& b = voices_[2 * t + 1];
        if (note == 0) continue;
        if (note == kNoteOff) {
            // Stays set: repeated at every tick, which changes nothing for a releasing voice.
            if (playing_[2 * t]) a.envelope.release(releaseFrames);
            if (playing_[2 * t + 1]) b.envelope.release(releaseFrames);
            continue;
        }
        // Voice a leads while its flag is set: a note starts a and releases b, or, with a flagged,
        // releases a and starts b, restarting b if it was still sounding.
        if (!playing_[2 * t]) {
            startVoice(a, note);
            if (playing_[2 * t + 1]) b.envelope.release(releaseFrames);
            playing_[2 * t] = true;
        } else {
            a.envelope.release(releaseFrames);
            startVoice(b, note);
            playing_[2 * t + 1] = true;
        }
        // Cleared so the next tick does not start the note again.
        note = 0;
    }
}

template <class Source>
void TwinVoiceSynth<Source>::startVoice(Voice& voice, int note) {
    // Detune byte 128 gives factor 1; each step away shifts oscillator 2 by 1/128 semitone.
    const double detune = f32(std::pow(
        kSemitoneRatio, static_cast<double>(f32((currentRow[kLayout.detune] - 128) * kDetuneUnit))));
    const double f = notes_[note];
    // Half the table frequency: both oscillators sound an octave below the note.
    voice.increment1 = f32(f * 0.5 / kFrameRate);
    voice.increment2 = f32(static_cast<double>(f32(detune * f)) * 0.5 / kFrameRate);
    voice.envelope.start();
    voice.filterEnvPosition = 0.0f;
    voice.playing = true;
    voice.filter.reset();
    // The source restarts its oscillators for the new note.
    voice.source.start();
}

template <class Source>
int TwinVoiceSynth<Source>::work(float* block, int frames, float gain) {
    // Voices add into the block, so it starts from silence.
    std::fill_n(block, static_cast<size_t>(frames) * 2, 0.0f);
    bool anyFlagged = false;
    for (size_t v = 0; v < voices_.size(); ++v) {
        if (playing_[v]) {
            anyFlagged = true;
            renderVoice(voices_[v], block, frames, gain);
        }
        // The flag takes the voice's state after rendering: a voice that ends in this block still
        // counts for this return value and drops out in the next block.
        playing_[v] = voices_[v].playing;
    }
    return anyFlagged ? 1 : 0;
}

template <class Source>
void TwinVoiceSynth<Source>::renderVoice(Voice& voice, float* block, int frames, float gain) {
    // Everything is re-derived from the current row every block, so parameter changes reach
    // releasing voices too.
    const uint8_t* p = currentRow.data();
    // Time 0 is an infinite rate: only the note's first frame gets the raise.
    voice.filterEnvRate = p[kLayout.filterEnvTime] == 0
                              ? std::numeric_limits<float>::infinity()
                              : f32(kEnvelopeUnitsPerSecond / p[kLayout.filterEnvTime] / kFrameRate);
    voice.cutoffBase = f32(p[kLayout.cutoff] * kCutoffHzPerStep);
    voice.resonance = f32(p[kLayout.resonance] * kByteOver256);
    voice.filterEnvAmount = f32(p[kLayout.filterEnvAmount] * kEnvelopeHzPerStep);
    // Tune byte 148 is 20 / 10 = 2 semitones up, a factor of about 1.1225 that
    // SweepBSource::advance applies to both phase steps.
    voice.pitchFactor =
        f32(std::pow(kSemitoneRatio, static_cast<double>(f32((p[kLayout.tune] - 128) / kTuneStepsPerSemitone))));
    voice.source.prepare(p);

    TimedEnvelope::Lengths lengths;
    // Attack byte 10 gives 4,410 frames; hold byte 10 gives 44,100 frames.
    lengths.attack = p[kLayout.attackTime] * kFramesPer10ms;
    lengths.decay = p[kLayout.decayTime] * kFramesPer10ms;
    lengths.hold = p[kLayout.holdTime] * kFramesPer100ms;
    lengths.release = p[kLayout.releaseTime] * kFramesPer10ms;
    lengths.sustain = f32(p[kLayout.sustainLevel] * kByteOver256);
    // Filter outputs above 4 pass the signal unfiltered, like output 0.
    const int output = p[kLayout.filterOutput] <= StateVariableFilter::Notch ? p[kLayout.filterOutput] : 0;
    // Shape byte 255 gives 255 × 255 = 65,025 as the curve argument.
    const uint32_t shape = p[kLayout.filterEnvShape] * kShapeScale;

    for (int k = 0; k < frames; ++k) {
        const float x = voice.source.next(voice, gain);
        if (output != 0) {
            float raise = 0.0f;
            if (voice.filterEnvPosition <= 1.0f) {
                raise = f32(curveValue(shape, voice.filterEnvPosition) * static_cast<double>(voice.filterEnvAmount));
            }
            voice.filter.set(f32(static_cast<double>(raise) + static_cast<double>(voice.cutoffBase)), voice.resonance);
        }
        const double y = voice.filter.process(x, output);
        double envelopeGain;
        // A finished envelope ends the voice mid-block, and the remaining frames get nothing from
        // it.
        if (!voice.envelope.next(lengths, envelopeGain)) {
            voice.playing = false;
            return;
        }
        const double out = f32(envelopeGain * y);
        block[2 * k] = f32(static_cast<double>(block[2 * k]) + out);
        block[2 * k + 1] = f32(static_cast<double>(block[2 * k + 1]) + out);
        // The sweep position and the oscillators move on only after a frame is written.
        voice.filterEnvPosition =
            f32(static_cast<double>(voice.filterEnvRate) + static_cast<double>(voice.filterEnvPosition));
        voice.source.advance(voice);
    }
}

// Explicit instantiations for the two sources that the header declares extern.
template class TwinVoiceSynth<BandsawSource>;
template class TwinVoiceSynth<SweepBSource>;
