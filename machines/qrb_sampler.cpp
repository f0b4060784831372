// qrb_sampler: recorded samples decoded at load, played by note with linear interpolation.
#include "machines/qrb_sampler.h"

#include <algorithm>

#include "dsp/float32.h"
#include "machines/gsm_codec.h"

namespace {

// Output frame rate: a sample's step per frame is its note's table ratio times sampleRate / 44100,
// so a 22050 Hz recording played at the recorded-pitch note advances 0.5 samples per frame.
constexpr double kFrameRate = 44100.0;
constexpr int kRecordedPitchNote = 0x41;   // octave 4, C: plays a sample at its recorded rate
constexpr double kVolumeUnit = 0.0078125;  // 1 / 128: volume 128 is unity
constexpr uint8_t kDefaultVolume = 128;
constexpr double kSampleScale = 32767.0;

}  // namespace

QrbSampler::QrbSampler(const MachineBlock& block) {
    rowTracks_ = block.tracks;
    // Tracks beyond the tenth are stepped over in the rows but never play.
    tracks_ = std::min(block.tracks, kMaxTracks);

    // Slots are decoded into a fresh array and then handed to a shared pointer, so copies of this
    // machine share one decoded set.
    auto slots = std::make_shared<std::array<SampleSlot, kSlots>>();
    for (const SampleRecord& record : block.samples) {
        if (record.slot < kSlots) {
            SampleSlot& target = (*slots)[record.slot];
            // Resetting the slot before decoding means a later record whose decode yields nothing
            // leaves the slot silent, rather than keeping the earlier record's samples.
            target = SampleSlot{};
            decodeSample(target, record);
        }
    }
    slots_ = std::move(slots);

    // The row width counts every track in the rows, including those that never play, so each
    // track's bytes keep their offsets.
    const int bytes = kTrackBytes * rowTracks_;
    buildRows(block, bytes, bytes);
}

void QrbSampler::adoptSongData(const Machine& fresh) {
    Machine::adoptSongData(fresh);
    // The fresh machine's decoded slots are shared through the pointer, not decoded again.
    slots_ = static_cast<const QrbSampler&>(fresh).slots_;
}

void QrbSampler::decodeSample(SampleSlot& slot, const SampleRecord& record) {
    slot.compressedSize = static_cast<uint32_t>(record.data.size());
    slot.decodedSize = record.decodedSize;
    slot.codecFormat = record.codecFormat;
    slot.compressed = record.data;
    // The buffer holds 2 × decodedSize bytes, but never more than the data can decode to:
    // the part beyond what the decoder writes is never read.
    const size_t capacity = std::min<size_t>(slot.decodedSize, gsmWaveCapacity(slot.compressedSize));
    // A format other than GSM wave, or zero capacity, leaves samples empty and count 0, and
    // slotHasSamples then treats the slot as empty.
    if (!slot.codecFormat.isGsmWave() || capacity == 0) return;
    slot.samples.assign(capacity, 0);
    slot.count = static_cast<int64_t>(
        decodeGsmWave(slot.codecFormat, slot.compressed.data(), slot.compressed.size(), slot.samples.data(), capacity));
}

void QrbSampler::tick() {
    const uint8_t* row = nextRow();
    if (row == nullptr) return;
    // Every byte is taken as it stands, 255 included.
    std::copy_n(row, currentRow.size(), currentRow.begin());

    for (int t = 0; t < tracks_; ++t) {
        const uint8_t* trackRow = currentRow.data() + kTrackBytes * t;
        SamplerVoice& a = voices_[2 * t];
        SamplerVoice& b = voices_[2 * t + 1];
        const uint8_t note = trackRow[Note];
        // A note-off stops both voices of the track; playing_ still holds their flags until work
        // next copies them.
        if (note == kNoteOff) {
            a.playing = false;
            b.playing = false;
        } else if (note != 0) {
            // The passed-over voice sounds on to its end; nothing counts down on it.
            const int chosen = playing_[2 * t] ? 2 * t + 1 : 2 * t;
            startVoice(voices_[chosen], trackRow);
            playing_[chosen] = true;
        }
    }
}

void QrbSampler::startVoice(SamplerVoice& voice, const uint8_t* trackRow) {
    voice.position = 0.0f;
    voice.slot = trackRow[Slot];
    // Volume byte 0 means the default of 128, which gives amplitude 1.0.
    voice.volume = trackRow[Volume] == 0 ? kDefaultVolume : trackRow[Volume];
    voice.effect = trackRow[Effect];
    voice.effectValue = trackRow[EffectValue];
    if (slotHasSamples(voice.slot)) {
        const SampleSlot& slot = (*slots_)[voice.slot];
        if (voice.effect == kStartOffsetEffect && voice.effectValue != 255) {
            // Integer arithmetic: with count 10000 and value 128, 10000 × 128 / 255 = 5019. Value
            // 255 is excluded, so it starts from 0.
            voice.position = static_cast<float>(slot.count * voice.effectValue / 255);
        }
        const int note = trackRow[Note];
        const double sampleRate = slot.codecFormat.samplesPerSecond;
        voice.rate = f32(static_cast<double>(notes_[note]) / static_cast<double>(notes_[kRecordedPitchNote]) *
                         (sampleRate / kFrameRate));
    }
    // Amplitude is volume / 128, so 64 gives 0.5 and 255 gives about 1.99.
    voice.amplitude = f32(voice.volume * kVolumeUnit);
    voice.playing = true;
}

int QrbSampler::work(float* block, int frames, float gain) {
    // The block is cleared because each voice adds into it.
    std::fill_n(block, static_cast<size_t>(frames) * 2, 0.0f);
    bool anyFlagged = false;
    for (int v = 0; v < 2 * tracks_; ++v) {
        if (playing_[v]) {
            anyFlagged = true;
            renderVoice(voices_[v], block, frames, gain);
        }
        // The return value reflects the flags from before rendering, so a voice that ends in this
        // block still returns 1 now and only drops out next time.
        playing_[v] = voices_[v].playing;
    }
    return anyFlagged ? 1 : 0;
}

void QrbSampler::renderVoice(SamplerVoice& voice, float* block, int frames, float gain) {
    if (!voice.playing) return;
    // A voice whose slot has no decoded samples stops at once.
    if (!slotHasSamples(voice.slot)) {
        voice.playing = false;
        return;
    }
    const SampleSlot& slot = (*slots_)[voice.slot];
    const int64_t count = slot.count;
    const double g = gain;
    float position = voice.position;
    for (int k = 0; k < frames; ++k) {
        // Nearest sample, not the floor: a negative fraction extends the segment to i + 1 backwards.
        const int64_t i = static_cast<int64_t>(roundEven(position));
        const double f = f32(static_cast<double>(position) - static_cast<double>(i));
        const double a = f32(slot.at(i) * g / kSampleScale);
        // The next index is clamped to the last sample, and at() gives 0 at or beyond count.
        const double b = f32(slot.at(std::min(i + 1, count - 1)) * g / kSampleScale);
        const double v = f32(static_cast<double>(f32(a + (b - a) * f)) * static_cast<double>(voice.amplitude));
        block[2 * k] = f32(block[2 * k] + v);
        block[2 * k + 1] = f32(block[2 * k + 1] + v);
        position = f32(static_cast<double>(position) + static_cast<double>(voice.rate));
        // Stops only once position is strictly past count; at exactly count, one more frame is
        // rendered from zero samples.
        if (static_cast<double>(position) > static_cast<double>(count)) {
            voice.playing = false;
            break;
        }
    }
    // The position is saved so the next block continues from it.
    voice.position = position;
}
