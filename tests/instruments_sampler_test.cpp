// qrb_sampler: sample decoding at load, voice allocation, pitch, interpolation and the end of a sample.
#include <gtest/gtest.h>

#include "dsp/float32.h"
#include "engine/engine.h"
#include "machines/gsm_codec.h"
#include "machines/machine_factory.h"
#include "machines/qrb_sampler.h"
#include "support/gsm_samples.h"
#include "support/machines.h"
#include "support/signals.h"
#include "support/song_builder.h"

namespace {

using TrackRow = std::array<uint8_t, 5>;  // note, slot, volume, effect, effect value

// Concatenates the 5-byte track rows in track order, so n tracks give a 5n-byte row.
std::vector<uint8_t> samplerRow(std::vector<TrackRow> tracks) {
    std::vector<uint8_t> r;
    for (const TrackRow& t : tracks) r.insert(r.end(), t.begin(), t.end());
    return r;
}

// A note byte of 0 starts no voice, as WorkWithoutVoicesClearsTheBlockAndReturnsZero relies on.
constexpr TrackRow kRest = {0, 0, 0, 0, 0};

// A sampler loaded from an image, as the player loads it; the engine ticks it and the test
// renders it directly through the handle kept when the engine built it.
struct SamplerRig {
    SamplerRig(std::vector<SampleRecord> samples, Rows rows, int tracks = 1) {
        // The image gets one tick per row, so the engine runs through exactly rows.size() rows.
        SongBuilder builder(static_cast<int>(rows.size()));
        const int slot = builder.addSampler(std::move(samples), std::move(rows), tracks);
        builder.connect(slot, 0);
        // The factory lambda keeps a raw pointer to the sampler while the returned unique_ptr
        // hands the machine to the engine, so sampler is usable only while engine lives and stays
        // null if no sampler is built.
        engine = startEngine(builder.description(), [this](MachineType type, const MachineBlock& block) {
            auto machine = createMachine(type, block);
            if (type == MachineType::Sampler) sampler = dynamic_cast<QrbSampler*>(machine.get());
            return machine;
        });
    }

    std::unique_ptr<Engine> engine;
    QrbSampler* sampler = nullptr;
};

// A sampler built straight from its block, for blocks that the image reader refuses (more
// than ten tracks or records) but that the machine must still play safely.
std::unique_ptr<QrbSampler> samplerOfBlock(std::vector<SampleRecord> samples, const Rows& rows, int tracks = 1) {
    MachineBlock block = machineBlock(rows, tracks);
    block.samples = std::move(samples);
    return std::make_unique<QrbSampler>(block);
}

// Decoded sample j scaled as the voice scales it (gain 1); 0 past the end.
std::vector<double> scaledSamples(const SampleRecord& record) {
    // The buffer is sized by gsmWaveCapacity for the data length; entries the decoder leaves
    // unwritten stay zero from value-initialization, which is the 0 past the end that the tests
    // read.
    std::vector<int16_t> pcm(gsmWaveCapacity(record.data.size()));
    decodeGsmWave(record.codecFormat, record.data.data(), record.data.size(), pcm.data(), pcm.size());
    std::vector<double> out;
    // Each sample is scaled by 1/32767 and passed through f32, so the expectations below can be
    // compared with EXPECT_EQ.
    for (int16_t s : pcm) out.push_back(f32(s / 32767.0));
    return out;
}

// f may be negative: the interpolation tests use −0.5 where a rounded-up position extends the next
// segment backwards.
float lerp(double a, double b, double f) { return f32(a + (b - a) * f); }

}  // namespace

TEST(QrbSampler, RateIsTheNoteRelativeToC4TimesTheRecordedRate) {
    struct Case {
        uint8_t note;
        uint32_t sampleRate;
        float rate;
    };
    // Each high-nibble step is an octave: 0x41 at 22,050 Hz gives 0.5 (22,050 / 44,100), 0x51 one
    // octave up gives 1.0, 0x31 one down gives 0.25, and 0x41 at 44,100 Hz gives 1.0.
    for (const Case& c : {Case{0x41, 22050, 0.5f}, Case{0x51, 22050, 1.0f}, Case{0x41, 44100, 1.0f},
                          Case{0x31, 22050, 0.25f}}) {
        SampleRecord record = gsmRecord(0, 1);
        record.codecFormat.samplesPerSecond = c.sampleRate;
        SamplerRig rig({record}, {samplerRow({{c.note, 0, 0, 0, 0}})});
        // One tick reads row 0 and starts voice 0; no audio is rendered before the rate is read.
        rig.engine->advanceTick();
        EXPECT_EQ(rig.sampler->voice(0).rate, c.rate) << std::hex << int(c.note);
    }
}

TEST(QrbSampler, InterpolatesFromTheNearestSampleTowardsTheNext) {
    const SampleRecord record = gsmRecord(0, 2);
    const std::vector<double> s = scaledSamples(record);
    SamplerRig rig({record}, {samplerRow({{0x41, 0, 128, 0, 0}})});
    rig.engine->advanceTick();
    // Note 0x41 on this record gives rate 0.5, so six frames step through positions 0 to 2.5;
    // volume 128 is amplitude 1, and both channels carry the same value.
    const std::vector<float> out = render(*rig.sampler, 6);
    // Positions 0, 0.5, 1, 1.5, 2, 2.5: 0.5 and 2.5 round down to even, 1.5 rounds up to 2 and
    // extends the segment from 2 to 3 backwards.
    const std::vector<float> expected = {lerp(s[0], s[1], 0.0), lerp(s[0], s[1], 0.5),  lerp(s[1], s[2], 0.0),
                                         lerp(s[2], s[3], -0.5), lerp(s[2], s[3], 0.0), lerp(s[2], s[3], 0.5)};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(out[2 * k], expected[k]) << k;
        EXPECT_EQ(out[2 * k + 1], expected[k]) << k;
    }
}

TEST(QrbSampler, PlaysUpToTheLastPositionAndThenStops) {
    const SampleRecord record = gsmRecord(0, 2);  // 640 samples
    const std::vector<double> s = scaledSamples(record);
    // Effect 9 with 254 starts at 640 × 254 / 255 = 637 (integer division).
    SamplerRig rig({record}, {samplerRow({{0x41, 0, 128, 9, 254}})});
    rig.engine->advanceTick();
    EXPECT_EQ(rig.sampler->voice(0).position, 637.0f);
    int result = 0;
    // result is 1 because the voice was playing when the block began, even though it stops
    // part-way through.
    const std::vector<float> out = render(*rig.sampler, 12, 1.0f, &result);
    EXPECT_EQ(result, 1);
    const std::vector<float> expected = {
        lerp(s[637], s[638], 0.0), lerp(s[638], s[639], -0.5),  // 637, 637.5
        lerp(s[638], s[639], 0.0), lerp(s[638], s[639], 0.5),   // 638, 638.5
        lerp(s[639], s[639], 0.0),                              // 639: the next sample is clamped to the last
        lerp(0.0, s[639], -0.5),                                // 639.5 rounds to 640, past the end
        0.0f,                                                   // 640: still playing, silent
    };
    // Only the left channel is compared; the frames after the seventh must be silent once the
    // voice has stopped.
    for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(out[2 * k], expected[k]) << k;
    for (size_t k = expected.size(); k < 12; ++k) EXPECT_EQ(out[2 * k], 0.0f) << k;
    EXPECT_FALSE(rig.sampler->voice(0).playing);
    // With no voice left, the next block returns 0.
    render(*rig.sampler, 4, 1.0f, &result);
    EXPECT_EQ(result, 0);
}

TEST(QrbSampler, StartOffsetEffect) {
    struct Case {
        uint8_t effect, value;
        float position;
    };
    const SampleRecord record = gsmRecord(0, 23);  // 7,360 samples
    // Value v starts at 7,360 × v / 255 rounded down: 128 gives 3,694 and 254 gives 7,331, while 0
    // and 255 start at 0 and effect 8 leaves the start at 0.
    for (const Case& c : {Case{9, 128, 3694.0f}, Case{9, 0, 0.0f}, Case{9, 255, 0.0f}, Case{8, 128, 0.0f},
                          Case{9, 254, 7331.0f}}) {
        SamplerRig rig({record}, {samplerRow({{0x41, 0, 0, c.effect, c.value}})});
        rig.engine->advanceTick();
        EXPECT_EQ(rig.sampler->voice(0).position, c.position) << int(c.effect) << " " << int(c.value);
    }
}

TEST(QrbSampler, VolumeByteScalesTheOutput) {
    struct Case {
        uint8_t volume;
        float amplitude;
    };
    const SampleRecord record = gsmRecord(0, 1);
    const std::vector<double> s = scaledSamples(record);
    // Amplitude is volume / 128, except that 0 gives full level 1.0: 32 gives 0.25, 255 gives
    // 1.9921875 and 1 gives 0.0078125.
    for (const Case& c : {Case{0, 1.0f}, Case{128, 1.0f}, Case{32, 0.25f}, Case{255, 1.9921875f}, Case{1, 0.0078125f}}) {
        // Note 0x51 plays at rate 1.0, so frame k reads sample k with no interpolation.
        SamplerRig rig({record}, {samplerRow({{0x51, 0, c.volume, 0, 0}})});
        rig.engine->advanceTick();
        EXPECT_EQ(rig.sampler->voice(0).amplitude, c.amplitude);
        const std::vector<float> out = render(*rig.sampler, 20);
        for (int k = 0; k < 20; ++k) ASSERT_EQ(out[2 * k], f32(s[k] * c.amplitude)) << int(c.volume) << " " << k;
    }
}

TEST(QrbSampler, NewNotesGoToAWhenItIsFreeAndOtherwiseToB) {
    const SampleRecord longSample = gsmRecord(0, 23);
    const SampleRecord shortSample = gsmRecord(1, 1, 880.0);  // 320 samples: 320 frames at note 0x51
    const TrackRow longNote = {0x41, 0, 0, 0, 0};
    const TrackRow shortNote = {0x51, 1, 0, 0, 0};
    // Three rows of the long note and a rest; voice 0 is A and voice 1 is B, and each 100-frame
    // render at rate 0.5 moves a voice 50 samples.
    SamplerRig rig({longSample, shortSample},
                   {samplerRow({longNote}), samplerRow({longNote}), samplerRow({longNote}), samplerRow({kRest})});
    QrbSampler& sampler = *rig.sampler;

    rig.engine->advanceTick();
    EXPECT_TRUE(sampler.voiceFlag(0));
    EXPECT_FALSE(sampler.voiceFlag(1));
    render(sampler, 100);
    rig.engine->advanceTick();  // A still sounds: B takes the note
    EXPECT_TRUE(sampler.voiceFlag(1));
    EXPECT_EQ(sampler.voice(0).position, 50.0f);
    render(sampler, 100);
    rig.engine->advanceTick();  // B is cut and restarted, A plays on
    EXPECT_EQ(sampler.voice(1).position, 0.0f);
    EXPECT_EQ(sampler.voice(0).position, 100.0f);
    render(sampler, 100);
    EXPECT_EQ(sampler.voice(0).position, 150.0f);
    EXPECT_EQ(sampler.voice(1).position, 50.0f);

    // After the last row nothing changes any more and the voices sound on.
    rig.engine->advanceTick();
    // rowIndex stays at the row count, 4, however many more ticks run.
    rig.engine->advanceTick();
    EXPECT_EQ(sampler.rowIndex, 4);
    render(sampler, 100);
    EXPECT_TRUE(sampler.voiceFlag(0));
    EXPECT_TRUE(sampler.voiceFlag(1));

    // A short note on A, a long one on B; once A has ended the next note goes to A again.
    SamplerRig second({longSample, shortSample},
                      {samplerRow({shortNote}), samplerRow({longNote}), samplerRow({longNote})});
    QrbSampler& other = *second.sampler;
    second.engine->advanceTick();
    // Tick 1 puts the short note on A; tick 2 finds A busy and gives the long note to B.
    second.engine->advanceTick();
    EXPECT_TRUE(other.voiceFlag(0));
    EXPECT_TRUE(other.voiceFlag(1));
    // 400 frames outlast the short note's 320, so A ends while B is still mid-sample.
    render(other, 400);
    EXPECT_FALSE(other.voiceFlag(0));
    EXPECT_TRUE(other.voiceFlag(1));
    const float bPosition = other.voice(1).position;
    // The third note finds A free again, restarts it at 0 and leaves B's position untouched.
    second.engine->advanceTick();
    EXPECT_TRUE(other.voiceFlag(0));
    EXPECT_EQ(other.voice(0).position, 0.0f);
    EXPECT_EQ(other.voice(1).position, bPosition);
}

TEST(QrbSampler, NoteOffStopsBothVoicesOfItsTrackAtOnce) {
    const SampleRecord record = gsmRecord(0, 23);
    const TrackRow note = {0x41, 0, 0, 0, 0};
    const TrackRow off = {255, 255, 255, 255, 255};
    // With two tracks, track t owns voices 2t (A) and 2t + 1 (B); two note rows fill all four
    // before the note-off reaches track 0.
    SamplerRig rig({record}, {samplerRow({note, note}), samplerRow({note, note}), samplerRow({off, kRest})}, 2);
    rig.engine->advanceTick();
    render(*rig.sampler, 50);
    rig.engine->advanceTick();
    render(*rig.sampler, 50);
    for (int v = 0; v < 4; ++v) EXPECT_TRUE(rig.sampler->voiceFlag(v)) << v;

    // A note-off of 255 in every byte stops both of track 0's voices on the tick itself, before
    // any frame is rendered.
    rig.engine->advanceTick();
    EXPECT_FALSE(rig.sampler->voice(0).playing);
    EXPECT_FALSE(rig.sampler->voice(1).playing);
    // Track 1 sounds on alone: the block holds exactly its two voices.
    SamplerRig trackOneOnly({record}, {samplerRow({kRest, note}), samplerRow({kRest, note}), samplerRow({kRest, kRest})}, 2);
    // The reference rig gives track 1 the same history, two ticks each followed by 50 frames and
    // then a rest tick, so its voices sit at the same positions.
    for (int t = 0; t < 3; ++t) {
        trackOneOnly.engine->advanceTick();
        if (t < 2) render(*trackOneOnly.sampler, 50);
    }
    int result = 0;
    // Equal output shows track 0 adds nothing, and result is still 1 because track 1's voices
    // sound.
    EXPECT_EQ(render(*rig.sampler, 64, 1.0f, &result), render(*trackOneOnly.sampler, 64));
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(rig.sampler->voiceFlag(0));
    EXPECT_FALSE(rig.sampler->voiceFlag(1));
    EXPECT_TRUE(rig.sampler->voiceFlag(2));
}

TEST(QrbSampler, NoteOnASlotWithoutSamplesIsSilentButCountsOnce) {
    // formatTag 1 gives slot 2 a non-GSM record that yields no samples; slot 1 has no record, and
    // 10 and 255 name no loaded slot.
    SampleRecord notGsm = gsmRecord(2, 1);
    notGsm.codecFormat.formatTag = 1;
    for (uint8_t slot : {uint8_t{1}, uint8_t{2}, uint8_t{10}, uint8_t{255}}) {
        SamplerRig rig({gsmRecord(0, 1), notGsm}, {samplerRow({{0x41, slot, 0, 9, 128}})});
        rig.engine->advanceTick();
        int result = 0;
        // The empty voice counts as playing for one block (result 1) and then ends, so the second
        // block returns 0.
        const std::vector<float> out = render(*rig.sampler, 32, 1.0f, &result);
        EXPECT_EQ(result, 1) << int(slot);
        EXPECT_EQ(peak(out), 0.0f);
        render(*rig.sampler, 32, 1.0f, &result);
        EXPECT_EQ(result, 0) << int(slot);
    }
}

TEST(QrbSampler, WorkWithoutVoicesClearsTheBlockAndReturnsZero) {
    SamplerRig rig({gsmRecord(0, 1)}, {samplerRow({kRest})});
    rig.engine->advanceTick();
    // result starts at 1 so that a 0 shows work wrote it.
    int result = 1;
    const std::vector<float> out = render(*rig.sampler, 100, 1.0f, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, std::vector<float>(200, 0.0f));
}

TEST(QrbSampler, RecordsOutsideTheDataModelAreHandledSafely) {
    SampleRecord huge = gsmRecord(0, 2);
    huge.decodedSize = 0xFFFFFFFFu;  // far more than two blocks can give
    SampleRecord small = gsmRecord(1, 2);
    small.decodedSize = 100;  // the buffer holds 100 samples
    SampleRecord notGsm = gsmRecord(2, 2);
    notGsm.codecFormat.blockAlign = 64;
    SampleRecord firstOfThree = gsmRecord(3, 2);
    SampleRecord secondOfThree = gsmRecord(3, 1, 880.0);
    SampleRecord outOfRange = gsmRecord(12, 3);
    SampleRecord partial = gsmRecord(4, 1);
    partial.data.resize(65 + 30);
    SampleRecord empty = gsmRecord(5, 1);
    empty.data.clear();

    // Order matters: secondOfThree follows firstOfThree, so slot 3 ends with its single block, and
    // outOfRange's slot 12 is skipped.
    std::vector<SampleRecord> records = {huge, small, notGsm, firstOfThree, outOfRange, secondOfThree, partial, empty};
    for (uint8_t slot = 6; slot < 10; ++slot) records.push_back(gsmRecord(slot, 1));
    records.push_back(gsmRecord(10, 1));  // thirteen records in all
    // samplerOfBlock bypasses the image reader, which refuses more than ten records.
    const auto built = samplerOfBlock(records, {samplerRow({{0x51, 9, 0, 0, 0}})});
    QrbSampler& sampler = *built;

    // The huge record is held to what its two blocks decode, 640 samples, and small's decodedSize
    // of 100 cuts its count to 100.
    EXPECT_EQ(sampler.sampleSlot(0).count, 640);
    EXPECT_LE(sampler.sampleSlot(0).samples.size(), 640u);
    EXPECT_EQ(sampler.sampleSlot(1).count, 100);
    // Changing blockAlign to 64 leaves slot 2 with no samples.
    EXPECT_EQ(sampler.sampleSlot(2).count, 0);
    EXPECT_EQ(sampler.sampleSlot(3).count, 320);  // the later record of a slot wins
    // The partial record keeps 320 samples: the 30 bytes past its first 65 add none.
    EXPECT_EQ(sampler.sampleSlot(4).count, 320);
    EXPECT_EQ(sampler.sampleSlot(5).count, 0);
    for (int slot = 6; slot < 10; ++slot) EXPECT_EQ(sampler.sampleSlot(slot).count, 320) << slot;

    // The note on slot 9 plays.
    sampler.tick();
    // Note 0x51 plays at rate 1.0, so 320 frames cover slot 9's 320 samples.
    EXPECT_GT(peak(render(sampler, 320)), 0.01f);
}

TEST(QrbSampler, TracksBeyondTheTenthAreIgnored) {
    const SampleRecord record = gsmRecord(0, 1);
    std::vector<TrackRow> tracks(11, kRest);
    tracks[0] = {0x51, 0, 0, 0, 0};
    tracks[10] = {0x51, 0, 0, 0, 0};
    // Eleven tracks reach the machine directly; it keeps ten, so the note on the eleventh track is
    // dropped.
    const auto sampler = samplerOfBlock({record}, {samplerRow(tracks)}, 11);
    EXPECT_EQ(sampler->tracks(), 10);
    sampler->tick();
    const std::vector<double> s = scaledSamples(record);
    const std::vector<float> out = render(*sampler, 10);
    // Each frame equals one voice's sample, not two summed, so the eleventh track's note never
    // sounded.
    for (int k = 0; k < 10; ++k) EXPECT_EQ(out[2 * k], f32(s[k])) << k;
}
