// The sound of an event is estimated from the parameters in force at its tick: envelopes,
// sample lengths and drum decays. The estimate errs long, never short.
#include "tools/songtool/language/windows.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "song/instrument_parameters.h"
#include "song/machine_kinds.h"
#include "song/tempo_map.h"

namespace {

// This value stands for a sound with no estimated end; a quarter of INT64_MAX keeps it well below
// overflow.
constexpr int64_t kForever = INT64_MAX / 4;
constexpr int64_t kMarginTicks = 1;   // one tick of slack after the estimated end

// Frames per row byte of the envelope times.
constexpr int64_t kShortStep = 441;
// At 44100 frames a second, a byte of 100 gives 1 s with kShortStep and 10 s with kLongStep.
constexpr int64_t kLongStep = 4410;
// The frames a sweep note takes to fade after the note that ends it.
constexpr int64_t kSweepFadeFrames = 600;

// The row-byte offsets of the four envelope times, for the machines that have them.
struct EnvelopeBytes {
    int attack, decay, hold, release;
};

std::optional<EnvelopeBytes> envelopeBytes(MachineType type) {
    switch (type) {
        case MachineType::Monsta:
            return EnvelopeBytes{monsta_row::AmpAttack, monsta_row::AmpDecay, monsta_row::AmpHold, monsta_row::AmpRelease};
        case MachineType::Bandsaw:
            return EnvelopeBytes{bandsaw_row::AttackTime, bandsaw_row::DecayTime, bandsaw_row::HoldTime,
                                 bandsaw_row::ReleaseTime};
        case MachineType::SweepB:
            return EnvelopeBytes{sweep_b_row::AttackTime, sweep_b_row::DecayTime, sweep_b_row::HoldTime,
                                 sweep_b_row::ReleaseTime};
        // Other machines have no envelope; autoWindow estimates them by their own rules, or leaves
        // their tail at zero.
        default: return std::nullopt;
    }
}

// The drum's three voices: the byte that strikes each and the byte of its decay time.
constexpr int kDrumTriggerByte[3] = {drum_row::ToneTrigger, drum_row::MixedTrigger, drum_row::NoiseTrigger};
constexpr int kDrumDecayByte[3] = {drum_row::ToneDecayTime, drum_row::MixedDecayTime, drum_row::NoiseDecayTime};

// The bytes of one sampler track, which is the stride between the tracks' slot bytes.
constexpr int kSamplerTrackBytes = machineLayout(MachineType::Sampler)->perTrack;

double tableFrequency(int note) {
    // The high nibble counts octaves and the low nibble semitones from 1: note 0x41 gives e = 48
    // and 16.3516 × 16 ≈ 261.6, and 0x51 gives twice that.
    const int e = (note >> 4) * 12 + (note & 15) - 1;
    return std::pow(2.0, e / 12.0) * 16.3516;
}

// Samples that a record decodes to: whole 65-byte blocks of 320, at most decodedSize / 2.
int64_t decodedSamples(const SampleRecord& record) {
    // Records in any other codec count as empty.
    if (!record.codecFormat.isGsmWave()) return 0;
    const int64_t capacity = static_cast<int64_t>(record.data.size() / 65) * 320;
    // For example, 650 bytes make 10 blocks, or 3200 samples, but a decodedSize of 4000 caps the
    // result at 2000.
    return std::min<int64_t>(capacity, record.decodedSize / 2);
}

}  // namespace

// Events come in tick order, and within a tick in voice or track order; autoWindow walks them in
// step with the rows and relies on that order.
std::vector<NoteEvent> noteEvents(MachineType type, const MachineBlock& block) {
    std::vector<NoteEvent> events;
    const int bytes = rowBytes(type, block.tracks);
    const MachineLayout& layout = *machineLayout(type);
    for (int t = 0; t < block.rowCount; ++t) {
        const uint8_t* row = block.rows.data() + static_cast<size_t>(t) * bytes;
        if (type == MachineType::Drum) {
            for (int v = 0; v < 3; ++v) {
                const uint8_t trigger = row[kDrumTriggerByte[v]];
                // A trigger of 0 or kNoValue strikes nothing.
                if (trigger != 0 && trigger != kNoValue) events.push_back({t, v, false, trigger});
            }
            continue;
        }
        // A machine without per-track bytes has no notes to read.
        if (layout.perTrack == 0) continue;
        const int tracks = layout.tracksMultiply ? block.tracks : 1;
        for (int track = 0; track < tracks; ++track) {
            const uint8_t note = row[layout.globals + track * layout.perTrack];
            // A note byte of 0 is no event and 255 is a note off.
            if (note != 0) events.push_back({t, track, note == 255, note});
        }
    }
    return events;
}

std::pair<int, int> autoWindow(const SongDescription& song, int slot, std::optional<int> releaseTicks) {
    const auto type = static_cast<MachineType>(song.machineTypes[slot]);
    // A machine that plays no notes, or has no rows, keeps the whole row range.
    if (!playsNotes(type) || !song.blocks[slot]) return {0, kMaxRow};
    const MachineBlock& block = *song.blocks[slot];
    const std::vector<NoteEvent> events = noteEvents(type, block);
    // A note machine with no events gets the empty window {0, 0}.
    if (events.empty()) return {0, 0};

    const int bytes = rowBytes(type, block.tracks);
    const TempoMap tempo(song);
    // The tick that holds frame `frame`, or one past the last tick of the window range.
    auto tickOfFrame = [&tempo](int64_t frame) -> int64_t { return std::min<int64_t>(tempo.tickAtFrame(frame), kMaxRow + 1); };

    // The current values of the bytes the estimate reads, following the rows as the machine's
    // tick applies them (the sampler copies its rows as they stand).
    std::vector<int> read;
    if (const auto envelope = envelopeBytes(type)) {
        read = {envelope->attack, envelope->decay, envelope->hold, envelope->release};
    } else if (type == MachineType::Drum) {
        read.assign(std::begin(kDrumDecayByte), std::end(kDrumDecayByte));
    } else if (type == MachineType::Sampler) {
        for (int at = sampler_row::Slot; at < bytes; at += kSamplerTrackBytes) read.push_back(at);
    }
    // Every byte starts at zero until a row sets it.
    std::vector<uint8_t> current(static_cast<size_t>(bytes), 0);
    int64_t lastTick = 0;
    size_t next = 0;
    // The rows are walked once and the walk stops after the last event; each row updates the state
    // before its own events, so a row that sets the release and plays a note uses its own release.
    for (int t = 0; t < block.rowCount && next < events.size(); ++t) {
        const uint8_t* row = block.rows.data() + static_cast<size_t>(t) * bytes;
        for (const int j : read) {
            // kNoValue leaves a byte as it was, except for the sampler, whose rows are taken as
            // they stand.
            if (type == MachineType::Sampler || row[j] != kNoValue) current[j] = row[j];
        }
        for (; next < events.size() && events[next].tick == t; ++next) {
            const NoteEvent& event = events[next];
            int64_t endTick = 0;
            // A given releaseTicks replaces the estimate: the sound ends that many ticks after the
            // event.
            if (releaseTicks) {
                endTick = t + *releaseTicks;
            } else {
                int64_t tail = 0;
                if (const auto envelope = envelopeBytes(type)) {
                    tail = current[envelope->release] * kShortStep;
                    // A note off only releases, while a note on first plays attack, decay and
                    // hold: attack 10, decay 20, hold 3 and release 50 give 30 × 441 + 3 × 4410 +
                    // 50 × 441 = 48510 frames.
                    if (!event.noteOff) {
                        tail += (current[envelope->attack] + current[envelope->decay]) * kShortStep +
                                current[envelope->hold] * kLongStep;
                    }
                } else if (type == MachineType::Sweep) {
                    // A note sounds until the next note or note off, then fades out.
                    tail = kSweepFadeFrames;
                    if (!event.noteOff) {
                        const bool later = next + 1 < events.size();
                        // The next event of any track ends this note; the last note on has no
                        // later event, so it sounds to the end of the range.
                        tail = later ? tempo.tickStartFrame(events[next + 1].tick) - tempo.tickStartFrame(t) + kSweepFadeFrames : kForever;
                    }
                } else if (type == MachineType::Drum) {
                    // The decay byte scales to under a second: 128 gives 22050 frames, plus 2.
                    tail = current[kDrumDecayByte[event.track]] * 44100 / 256 + 2;
                } else if (type == MachineType::Sampler && !event.noteOff) {
                    // A sampler note off keeps a tail of zero, as does a slot that no record
                    // matches.
                    const uint8_t sampleSlot = current[sampler_row::Slot + event.track * kSamplerTrackBytes];
                    for (const SampleRecord& record : block.samples) {
                        if (record.slot != sampleSlot) continue;
                        // The pitch ratio against note 0x41, times the sample's rate against
                        // 44100: 2000 samples at 44100 played at note 0x51 last 1000 frames.
                        const double rate = tableFrequency(event.note) / tableFrequency(0x41) *
                                            (record.codecFormat.samplesPerSecond / 44100.0);
                        const double frames = rate > 0 ? static_cast<double>(decodedSamples(record)) / rate : 1e18;
                        // A rate of zero or below, or a length of 1e15 frames or more, counts as
                        // endless.
                        tail = frames >= 1e15 ? kForever : static_cast<int64_t>(std::ceil(frames)) + 2;
                    }
                }
                // The frame where the event's tick starts plus the tail, mapped back to a tick,
                // with endless tails and late ends capped at kMaxRow + 1.
                endTick = tail >= kForever ? kMaxRow + 1 : tickOfFrame(tempo.tickStartFrame(t) + tail);
            }
            lastTick = std::max(lastTick, endTick);
        }
    }
    // The window starts one tick after the first event; a first event at tick 4 and a latest end
    // at tick 20 give {5, 22}.
    const int first = events.front().tick + 1;
    // The end gets one tick of its own plus kMarginTicks, stays at or below kMaxRow, and is never
    // before the start.
    const int last = static_cast<int>(std::min<int64_t>(kMaxRow, lastTick + 1 + kMarginTicks));
    return {first, std::max(first, last)};
}
