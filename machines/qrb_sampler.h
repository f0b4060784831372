// qrb_sampler: plays GSM-compressed recordings from the song image at a note's pitch, two
// voices per track, mono on both channels, with no envelope.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "machines/machine.h"
#include "song/instrument_parameters.h"
#include "song/song_image.h"

class QrbSampler : public MachineKind<QrbSampler> {
public:
    // Decodes the block's sample records; a record naming slot 10 or above is skipped, and a
    // slot named twice keeps the later record.
    explicit QrbSampler(const MachineBlock& block);

    void tick() override;
    int work(float* block, int frames, float gain) override;
    void adoptSongData(const Machine& fresh) override;

    // Row bytes of one track.
    using enum sampler_row::Byte;
    static constexpr int kTrackBytes = machineLayout(MachineType::Sampler)->perTrack;
    static constexpr int kSlots = kMaxSamples;
    static constexpr int kVoices = 2 * kMaxTracks;
    static constexpr uint8_t kStartOffsetEffect = 9;

    struct SampleSlot {
        std::vector<int16_t> samples;   // zero-filled decode buffer
        int64_t count = 0;              // decoded samples
        uint32_t compressedSize = 0;
        uint32_t decodedSize = 0;
        CodecFormat codecFormat;
        std::vector<uint8_t> compressed;

        int16_t at(int64_t j) const { return j < count ? samples[static_cast<size_t>(j)] : 0; }
    };

    struct SamplerVoice {
        uint8_t slot = 0;
        uint8_t volume = 0;
        uint8_t effect = 0;
        uint8_t effectValue = 0;
        float position = 0.0f;
        float rate = 0.0f;
        float amplitude = 0.0f;
        bool playing = false;
    };

    const SampleSlot& sampleSlot(int slot) const { return (*slots_)[slot]; }
    const SamplerVoice& voice(int index) const { return voices_[index]; }
    bool voiceFlag(int index) const { return playing_[index]; }
    int tracks() const { return tracks_; }

private:
    static void decodeSample(SampleSlot& slot, const SampleRecord& record);
    void startVoice(SamplerVoice& voice, const uint8_t* trackRow);
    bool slotHasSamples(int slot) const { return slot < kSlots && (*slots_)[slot].count > 0; }
    void renderVoice(SamplerVoice& voice, float* block, int frames, float gain);

    NoteTable notes_;
    int tracks_ = 0;        // tracks that play (at most 10)
    int rowTracks_ = 0;     // tracks in the rows
    std::shared_ptr<const std::array<SampleSlot, kSlots>> slots_;  // decoded once, shared by copies
    std::array<SamplerVoice, kVoices> voices_{};
    std::array<bool, kVoices> playing_{};
};
