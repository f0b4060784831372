// qrb_monsta: three unison oscillator stacks, an amplitude envelope, a biquad per channel
// with an enveloped and LFO-swept cutoff, two voices per track.
#include "machines/qrb_monsta.h"

#include <algorithm>

#include "dsp/float32.h"
#include "dsp/noise_table.h"
#include "dsp/oscillator_waveform.h"

namespace {

constexpr double kFrameRate = 44100.0;
constexpr int32_t kFramesPer10ms = 441;
constexpr int32_t kFramesPer100ms = 4410;
constexpr int32_t kGlideFramesPerUnit = 510;
constexpr double kMaxDetune = 0.0002f;     // cycles per frame of extra increment: 8.82 Hz
constexpr double kNyquistHz = 22050.0;
constexpr double kFullSwingHz = 44100.0;   // envelope and LFO amounts span −22,050 .. +22,050 Hz
constexpr double kMaxQ = 10.0;
constexpr float kMaxCutoffHz = 22000.0f;
constexpr float kMinCutoffHz = 10.0f;
// Transposed notes stay inside the table: semitone 191 is octave 15, semitone 11 (index 251).
constexpr int kHighestSemitone = 191;

double unit(uint8_t byte) { return byte / 255.0; }

// Amount in Hz for a byte: −22,050 at 0, +22,050 at 255.
float swingHz(uint8_t byte) { return f32(unit(byte) * kFullSwingHz - kNyquistHz); }

void setEnvelope(AdsrEnvelope& envelope, const uint8_t* bytes) {
    // Bytes in order: attack, decay, sustain, hold, release.
    envelope.attackFrames = bytes[0] * kFramesPer10ms;
    envelope.decayFrames = bytes[1] * kFramesPer10ms;
    envelope.sustainLevel = f32(unit(bytes[2]));
    envelope.holdFrames = bytes[3] * kFramesPer100ms;
    envelope.releaseFrames = bytes[4] * kFramesPer10ms;
}

}  // namespace

MonstaVoice::MonstaVoice(const QrbMonsta* owner) : owner(owner) {
    for (int copy = 0; copy < kMaxUnison; ++copy) {
        for (int k = 0; k < kOscillators; ++k) phase[k][copy] = randomUnit();
    }
    lfo.reset();
}

void MonstaVoice::updateParams() {
    const uint8_t* p = owner->parameters();
    // 0 unison copies play as one, more than the 32 phases as 32.
    unisonVoices = std::clamp<int32_t>(p[QrbMonsta::UnisonVoices], 1, kMaxUnison);
    for (int k = 0; k < kOscillators; ++k) {
        const int base = QrbMonsta::Osc1Waveform + 3 * k;
        // Waveform ids above 5 play silence (id 0).
        waveform[k] = p[base] < kOscillatorWaveformCount ? p[base] : 0;
        level[k] = f32(unit(p[base + 1]));
        transpose[k] = p[base + 2] - 128;
    }
    unisonDetune = unit(p[QrbMonsta::UnisonDetune]) * kMaxDetune;
    // Filter types above 6 leave the signal unfiltered (entry 0).
    filterType = p[QrbMonsta::FilterType] < kFilterFunctionCount ? p[QrbMonsta::FilterType] : 0;
    // Square law: byte 128 is 5,555.82 Hz.
    const double t = f32(unit(p[QrbMonsta::Cutoff]));
    cutoff = f32(static_cast<double>(f32(t * t)) * kNyquistHz);
    // A resonance byte of 0 gives q 0, which the biquad raises to its smallest q.
    resonance = f32(unit(p[QrbMonsta::Resonance]) * kMaxQ);
    // An amp release of 0 ends the note with one frame at 0.
    setEnvelope(ampEnv, p + QrbMonsta::AmpAttack);
    setEnvelope(filterEnv, p + QrbMonsta::FilterEnvAttack);
    filterEnvAmount = swingHz(p[QrbMonsta::FilterEnvAmount]);
    lfo.setRate(p[QrbMonsta::LfoRate]);
    lfoAmount = swingHz(p[QrbMonsta::LfoAmount]);
    panCentre = f32(unit(p[QrbMonsta::PanCentre]));
    glideTime = p[QrbMonsta::Glide];
}

void MonstaVoice::noteOn(int note) {
    if (note == kNoteOff) {
        ampEnv.release();
        filterEnv.release();
        return;
    }
    const int semitone = (note >> 4) * 12 + (note & 15);
    std::array<float, kOscillators> target{};
    for (int k = 0; k < kOscillators; ++k) {
        // Transposed notes below octave 0 or above octave 15, semitone 11, play at that limit.
        const int m = std::clamp(semitone + transpose[k], 0, kHighestSemitone);
        const int index = (m / 12) << 4 | (m % 12);
        // Half the table frequency: the oscillators sound an octave below the note.
        target[k] = f32(static_cast<double>(owner->notes()[index]) * 0.5 / kFrameRate);
    }

    if (glideTime != 0 && !ampEnv.isFinished()) {
        // Slide from the current pitch; envelopes keep their place, a sustain restarts its hold.
        glideRemaining = glideTime * kGlideFramesPerUnit;
        finished = false;
        const double frames = f32(glideRemaining);
        for (int k = 0; k < kOscillators; ++k) {
            glideStep[k] = (static_cast<double>(target[k]) - static_cast<double>(increment[k])) / frames;
        }
        ampEnv.legato();
        filterEnv.legato();
        return;
    }
    // A fresh note: phases and LFO run on, filters and envelopes start over.
    biquadLeft.clear();
    biquadRight.clear();
    increment = target;
    glideRemaining = 0;
    finished = false;
    glideStep = {};
    ampEnv.trigger();
    filterEnv.trigger();
}

bool MonstaVoice::render(float* block, int frames, float gain) {
    if (finished) {
        lfo.advance(frames);
        return false;
    }
    if (ampEnv.isFinished()) {
        lfo.advance(frames);
        finished = true;
        return false;
    }
    const int n = unisonVoices;
    const bool oddCount = (n & 1) != 0;
    const double copies = f32(n);
    const double g = gain;
    const OscillatorFunction osc1 = OscillatorWaveform[waveform[0]];
    const OscillatorFunction osc2 = OscillatorWaveform[waveform[1]];
    const OscillatorFunction osc3 = OscillatorWaveform[waveform[2]];
    const FilterFunctionType filter = FilterFunction[filterType];
    const double level1 = level[0], level2 = level[1], level3 = level[2];
    auto& phase1 = phase[0];
    auto& phase2 = phase[1];
    auto& phase3 = phase[2];

    for (int i = 0; i < frames; ++i) {
        // Copies alternate sides: weights (c, 1 − c) and (1 − c, c), c = panCentre / 2.
        double wL = f32(static_cast<double>(panCentre) * 0.5);
        double wR = f32(1.0 - wL);
        const double lfoValue = lfo.next();
        const double ampValue = ampEnv.next();
        const double envValue = filterEnv.next();

        const double increment1 = increment[0], increment2 = increment[1], increment3 = increment[2];
        float sumL = 0.0f;
        float sumR = 0.0f;
        for (int j = 0; j < n; ++j) {
            const double s1 = f32(osc1(phase1[j]) * level1);
            const double s2 = f32(osc2(phase2[j]) * level2);
            const double s3 = f32(osc3(phase3[j]) * level3);
            const double s = f32((s3 + (s2 + s1)) / 3.0);
            // The last copy of an odd count sits in the centre.
            if (oddCount && j == n - 1) wL = wR = 0.5;
            sumL = f32(s * wL + static_cast<double>(sumL));
            sumR = f32(s * wR + static_cast<double>(sumR));
            const double d = j * unisonDetune / n;
            phase1[j] += increment1 + d;
            phase2[j] += increment2 + d;
            phase3[j] += d + increment3;
            wL = f32(1.0 - wL);
            wR = f32(1.0 - wR);
        }
        sumL = f32(static_cast<double>(sumL) / copies);
        sumR = f32(static_cast<double>(sumR) / copies);

        float c = f32(static_cast<double>(filterEnvAmount) * envValue + static_cast<double>(cutoff) +
                      static_cast<double>(lfoAmount) * lfoValue);
        if (c >= kMaxCutoffHz) c = kMaxCutoffHz;
        if (c <= kMinCutoffHz) c = kMinCutoffHz;

        const float left = filter(f32(static_cast<double>(sumL) * ampValue), c, resonance, biquadLeft);
        block[2 * i] = f32(static_cast<double>(left) * g + static_cast<double>(block[2 * i]));
        const float right = filter(f32(static_cast<double>(sumR) * ampValue), c, resonance, biquadRight);
        block[2 * i + 1] = f32(static_cast<double>(right) * g + static_cast<double>(block[2 * i + 1]));

        if (glideRemaining > 0) {
            --glideRemaining;
            for (int k = 0; k < kOscillators; ++k) increment[k] = f32(static_cast<double>(increment[k]) + glideStep[k]);
        }
    }
    return true;
}

QrbMonsta::QrbMonsta(const MachineBlock& block) {
    // Tracks beyond the tenth are stepped over in the rows and never play.
    tracks_ = std::min(block.tracks, kMaxTracks);
    const int rowBytes = kGlobals + block.tracks;
    buildRows(block, rowBytes, std::max(rowBytes, kRecordBytes));
    voices_.reserve(2 * static_cast<size_t>(tracks_));
    for (int v = 0; v < 2 * tracks_; ++v) voices_.emplace_back(this);
}

QrbMonsta::QrbMonsta(const QrbMonsta& other)
    : MachineKind(other), notes_(other.notes_), tracks_(other.tracks_), voices_(other.voices_),
      currentVoice_(other.currentVoice_) {
    for (MonstaVoice& voice : voices_) voice.owner = this;
}

void QrbMonsta::tick() {
    const uint8_t* row = nextRow();
    if (row == nullptr) return;
    applyParameters(row, 0, kGlobals);
    for (int t = 0; t < tracks_; ++t) {
        // 0 leaves the pending note alone; a note off (255) is taken like a note.
        if (row[kGlobals + t] != 0) currentRow[kGlobals + t] = row[kGlobals + t];
        voices_[2 * t].updateParams();
        voices_[2 * t + 1].updateParams();
    }
    for (int t = 0; t < tracks_; ++t) dispatch(t);
}

void QrbMonsta::dispatch(int track) {
    uint8_t& pending = currentRow[kGlobals + track];
    MonstaVoice& current = voices_[2 * track + currentVoice_[track]];
    MonstaVoice& other = voices_[2 * track + 1 - currentVoice_[track]];
    if (pending == 0) return;
    if (pending == kNoteOff) {
        // Stays pending: repeated at every tick, which changes nothing for a releasing voice.
        if (!voices_[2 * track].finished) voices_[2 * track].noteOn(kNoteOff);
        if (!voices_[2 * track + 1].finished) voices_[2 * track + 1].noteOn(kNoteOff);
        return;
    }
    if (currentRow[Glide] != 0) {
        current.noteOn(pending);
    } else {
        current.noteOn(kNoteOff);
        other.noteOn(pending);
        currentVoice_[track] = static_cast<uint8_t>(1 - currentVoice_[track]);
    }
    pending = 0;
}

int QrbMonsta::work(float* block, int frames, float gain) {
    std::fill_n(block, static_cast<size_t>(frames) * 2, 0.0f);
    for (MonstaVoice& voice : voices_) voice.render(block, frames, gain);
    return tracks_ > 0 ? 1 : 0;
}
