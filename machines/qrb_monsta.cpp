// qrb_monsta: three unison oscillator stacks, an amplitude envelope, a biquad per channel
// with an enveloped and LFO-swept cutoff, two voices per track.
#include "machines/qrb_monsta.h"

#include <algorithm>
#include <type_traits>

#include "dsp/bit_cast.h"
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
        waveform[k] = waveformOfByte(p[base]);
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
    filterSetUp = false;
    increment = target;
    glideRemaining = 0;
    finished = false;
    glideStep = {};
    ampEnv.trigger();
    filterEnv.trigger();
}

void MonstaVoice::setUpFilter(float cutoffHz) {
    const uint32_t cutoffBits = bitCast<uint32_t>(cutoffHz);
    const uint32_t qBits = bitCast<uint32_t>(resonance);
    if (filterSetUp && setUpType == filterType && setUpCutoff == cutoffBits && setUpQ == qBits) return;
    // The coefficients are a function of (type, cutoff, q) alone: the same as setting up
    // both biquads at every frame.
    biquadLeft.setup(filterType, cutoffHz, resonance);
    biquadRight.c0 = biquadLeft.c0;
    biquadRight.c1 = biquadLeft.c1;
    biquadRight.c2 = biquadLeft.c2;
    biquadRight.c3 = biquadLeft.c3;
    biquadRight.c4 = biquadLeft.c4;
    filterSetUp = true;
    setUpType = filterType;
    setUpCutoff = cutoffBits;
    setUpQ = qBits;
}

#if defined(__wasm_simd128__)
namespace {

// The filter and the output over a chunk whose cutoff moves, for WebAssembly: the biquads'
// coefficients for every frame first, four frames at a time in simd128 (the same values as
// setting them up frame by frame), then the filters frame by frame as in render.
void filterMovingChunk(MonstaVoice& voice, const UnisonChunk& chunk, int count, float* out, double g) {
    BiquadCoefficients c;
    biquadCoefficients(voice.filterType, chunk.cutoffHz.data(), voice.resonance, count, c);
    for (int i = 0; i < count; ++i) {
        for (Biquad* biquad : {&voice.biquadLeft, &voice.biquadRight}) {
            biquad->c0 = c[0][i];
            biquad->c1 = c[1][i];
            biquad->c2 = c[2][i];
            biquad->c3 = c[3][i];
            biquad->c4 = c[4][i];
        }
        const float left = voice.biquadLeft.process(chunk.left[i]);
        const float right = voice.biquadRight.process(chunk.right[i]);
        out[2 * i] = f32(static_cast<double>(left) * g + static_cast<double>(out[2 * i]));
        out[2 * i + 1] = f32(static_cast<double>(right) * g + static_cast<double>(out[2 * i + 1]));
    }
    voice.filterSetUp = true;
    voice.setUpType = voice.filterType;
    voice.setUpCutoff = bitCast<uint32_t>(chunk.cutoffHz[count - 1]);
    voice.setUpQ = bitCast<uint32_t>(voice.resonance);
}

}  // namespace
#endif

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
    const double copies = f32(n);
    const double g = gain;

    UnisonChunk chunk;
    chunk.copies = n;
    bool drawsNoise = false;
    for (int k = 0; k < kOscillators; ++k) {
        chunk.waveform[k] = waveform[k];
        chunk.level[k] = level[k];
        chunk.phase[k] = phase[k].data();
        drawsNoise = drawsNoise || waveform[k] == Waveform::Noise;
    }
    // Copies alternate sides: weights (c, 1 − c) and (1 − c, c), c = panCentre / 2; the last
    // copy of an odd count sits in the centre. The same for every frame of the block.
    {
        double wL = f32(static_cast<double>(panCentre) * 0.5);
        double wR = f32(1.0 - wL);
        for (int j = 0; j < n; ++j) {
            if ((n & 1) != 0 && j == n - 1) wL = wR = 0.5;
            chunk.weightLeft[j] = wL;
            chunk.weightRight[j] = wR;
            chunk.detune[j] = j * unisonDetune / n;
            wL = f32(1.0 - wL);
            wR = f32(1.0 - wR);
        }
    }
    std::remove_pointer_t<decltype(chunk.noise)> noiseDraws;
    if (drawsNoise) chunk.noise = &noiseDraws;
    RandomGenerator& random = owner->random();

    chunk.copyCount = static_cast<float>(copies);
    chunk.filterEnvAmount = filterEnvAmount;
    chunk.cutoff = cutoff;
    chunk.lfoAmount = lfoAmount;
    chunk.minCutoffHz = kMinCutoffHz;
    chunk.maxCutoffHz = kMaxCutoffHz;
    for (int start = 0; start < frames; start += kUnisonChunkFrames) {
        const int count = std::min(kUnisonChunkFrames, frames - start);
        chunk.frames = count;
        chunk.steady = glideRemaining == 0;
        // The per-frame state in frame order: LFO, envelopes and the gliding increments.
        for (int i = 0; i < count; ++i) {
            chunk.lfoValues[i] = lfo.next();
            chunk.ampValues[i] = ampEnv.next();
            chunk.envValues[i] = filterEnv.next();
            for (int k = 0; k < kOscillators; ++k) chunk.increment[k][i] = increment[k];
            if (glideRemaining > 0) {
                --glideRemaining;
                for (int k = 0; k < kOscillators; ++k) increment[k] = f32(static_cast<double>(increment[k]) + glideStep[k]);
            }
        }
        if (drawsNoise) {
            for (int i = 0; i < count; ++i) {
                for (int j = 0; j < n; ++j) {
                    for (int k = 0; k < kOscillators; ++k) {
                        if (waveform[k] == Waveform::Noise) noiseDraws[k][j][i] = noiseSample(random);
                    }
                }
            }
        }
        renderUnisonStacks(chunk);

        float* out = block + 2 * static_cast<size_t>(start);
#if defined(__wasm_simd128__)
        if (filterType != 0 && chunk.cutoffHz[0] != chunk.cutoffHz[count - 1]) {
            filterMovingChunk(*this, chunk, count, out, g);
            continue;
        }
#endif
        for (int i = 0; i < count; ++i) {
            float left = chunk.left[i];
            float right = chunk.right[i];
            if (filterType != 0) {
                setUpFilter(chunk.cutoffHz[i]);
                left = biquadLeft.process(left);
                right = biquadRight.process(right);
            }
            out[2 * i] = f32(static_cast<double>(left) * g + static_cast<double>(out[2 * i]));
            out[2 * i + 1] = f32(static_cast<double>(right) * g + static_cast<double>(out[2 * i + 1]));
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
    for (int row = 0; row < rowCount && !drawsRandom_; ++row) {
        const uint8_t* record = rowTable->record(row);
        for (int k = 0; k < MonstaVoice::kOscillators; ++k) {
            if (waveformOfByte(record[Osc1Waveform + 3 * k]) == Waveform::Noise) drawsRandom_ = true;
        }
    }
}

void QrbMonsta::adoptSongData(const Machine& fresh) {
    Machine::adoptSongData(fresh);
    drawsRandom_ = static_cast<const QrbMonsta&>(fresh).drawsRandom_;
}

QrbMonsta::QrbMonsta(const QrbMonsta& other)
    : MachineKind(other), notes_(other.notes_), tracks_(other.tracks_), voices_(other.voices_),
      currentVoice_(other.currentVoice_), drawsRandom_(other.drawsRandom_), random_(other.random_) {
    for (MonstaVoice& voice : voices_) voice.owner = this;
}

QrbMonsta& QrbMonsta::operator=(const QrbMonsta& other) {
    if (this == &other) return *this;
    MachineKind::operator=(other);
    notes_ = other.notes_;
    tracks_ = other.tracks_;
    voices_ = other.voices_;
    for (MonstaVoice& voice : voices_) voice.owner = this;
    currentVoice_ = other.currentVoice_;
    drawsRandom_ = other.drawsRandom_;
    return *this;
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
