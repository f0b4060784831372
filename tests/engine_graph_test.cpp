// The loader, the tick step, the mixing graph's activation rules and the 16-bit conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/float32.h"
#include "engine/engine.h"
#include "support/machines.h"
#include "support/song_builder.h"

namespace {

// Writes a constant into its block (or adds to it, as a pass-through effect would) and
// records how it was called.
class ProbeMachine : public MachineKind<ProbeMachine> {
public:
    ProbeMachine(float value, int result, bool passThrough = false)
        : value_(value), result_(result), passThrough_(passThrough) {}

    void tick() override { ++ticks; }
    int work(float* block, int frames, float) override {
        ++calls;
        lastInput = block[0];
        for (int i = 0; i < 2 * frames; ++i) block[i] = passThrough_ ? block[i] + value_ : value_;
        return result_;
    }

    int ticks = 0;
    int calls = 0;
    float lastInput = 0.0f;

private:
    float value_;
    int result_;
    bool passThrough_;
};

Rows rows(int count, int bytes) { return Rows(count, std::vector<uint8_t>(bytes, 0)); }

// An engine whose slots may hold probes; it starts at its first use, taking the probes.
struct Rig {
    explicit Rig(const SongBuilder& builder) : song(builder.description()) {}

    // The probe that the slot's kind gets (one slot per kind); call before the first tick.
    ProbeMachine* probe(int slot, float value, int result = 1, bool passThrough = false) {
        const auto type = static_cast<MachineType>(song.machineTypes[slot]);
        return substitutes.add(type, std::make_unique<ProbeMachine>(value, result, passThrough));
    }
    Engine& engine() {
        if (!started) started = startEngine(song, substitutes.factory());
        return *started;
    }
    void tick(int frames = 4) {
        engine().advanceTick();
        engine().renderBlock(out.data(), frames);
    }

    SongDescription song;
    MachineSubstitutes substitutes;
    std::unique_ptr<Engine> started;
    std::vector<float> out = std::vector<float>(2 * kMixBufferFrames);
};

}  // namespace

TEST(Loader, MasterAloneLoadsTheHeaderAndMasterTrack) {
    SongBuilder builder(16, 125, 4);
    builder.masterRows({255, 0}, {4, 255}, {125, 255});
    const SongDescription song = builder.description();
    EXPECT_EQ(song.masterVolume.size(), 2u);
    EXPECT_EQ(song.masterVolume[1], 0);
    EXPECT_EQ(song.masterBpm[0], 125);
    auto engine = startEngine(song);
    EXPECT_EQ(engine->framesPerTick(), 5292);
    EXPECT_EQ(engine->tickCount(), 16);
    EXPECT_EQ(engine->machineCount(), 1);
    EXPECT_EQ(engine->machine(0), nullptr);
    // The engine plays the master rows it was given: volume 0 from the second tick.
    engine->advanceTick();
    EXPECT_EQ(engine->masterVolume(), 254);
    engine->advanceTick();
    EXPECT_EQ(engine->masterVolume(), 0);
    EXPECT_EQ(engine->bpm(), 125);
}

TEST(Loader, StepsOverEveryKindsBlockIncludingSamplerRecords) {
    // A drum (17-byte rows), a monsta with one track (30), a slot of a kind without code, a
    // sampler with three tracks and three records, and a delay whose window proves where its
    // block was found.
    SongBuilder builder(4);
    builder.addMachine(MachineType::Drum, rows(3, 17), 1, 5, 6);
    builder.addMachine(MachineType::Monsta, rows(3, 30), 1, 7, 8);
    builder.addEmptySlot(12);
    std::vector<SampleRecord> samples(3);
    for (int i = 0; i < 3; ++i) {
        samples[i].slot = static_cast<uint8_t>(i);
        samples[i].data.assign(65 * (i + 1), static_cast<uint8_t>(i));
        samples[i].decodedSize = 640 * (i + 1);
    }
    const int sampler = builder.addSampler(samples, rows(2, 15), 3, 9, 10);
    const int delay = builder.addMachine(MachineType::Delay, rows(1, 10), 0, 1234, 4321);
    const auto image = builder.build();

    // The sampler block: 7 + 1 + Σ(29 + compressed size) + rows × 15.
    const size_t blockStart = image.size() - (7 + 10 * 1) - (7 + 1 + (29 + 65) + (29 + 130) + (29 + 195) + 2 * 15);
    EXPECT_EQ(image[blockStart], 9);  // the sampler's firstRow, low byte

    const auto song = std::get<SongDescription>(readSongImage(image));
    EXPECT_EQ(song.blocks[sampler]->samples.size(), 3u);
    EXPECT_EQ(song.blocks[1]->firstRow, 5);
    EXPECT_EQ(song.blocks[2]->lastRow, 8);
    EXPECT_EQ(song.blocks[sampler]->firstRow, 9);
    EXPECT_EQ(song.blocks[delay]->firstRow, 1234);
    EXPECT_EQ(song.blocks[delay]->lastRow, 4321);
    auto engine = startEngine(song);
    EXPECT_EQ(engine->machineCount(), 6);
    EXPECT_EQ(engine->machine(3), nullptr);
    EXPECT_NE(engine->machine(sampler), nullptr);
    EXPECT_NE(engine->machine(delay), nullptr);
}

TEST(MixingGraph, NoteKindsRunInsideTheirWindowOnly) {
    SongBuilder builder(6);
    const int synth = builder.addMachine(MachineType::Monsta, rows(6, 30), 1, 2, 3);
    builder.connect(synth, 0);
    Rig rig(builder);
    ProbeMachine* probe = rig.probe(synth, 0.5f);
    std::vector<int> workedAt;
    for (int t = 0; t < 6; ++t) {
        const int before = probe->calls;
        rig.tick();
        if (probe->calls > before) workedAt.push_back(t);
    }
    // songPosition counts the tick already started: ticks 1 and 2 have positions 2 and 3.
    EXPECT_EQ(workedAt, (std::vector<int>{1, 2}));
    EXPECT_EQ(probe->ticks, 6);  // tick() runs on every machine, worked or not
}

TEST(MixingGraph, EffectsRunWhenFedAndDelaysAlways) {
    SongBuilder builder(2);
    const int source = builder.addMachine(MachineType::Drum, rows(2, 17));
    const int filter = builder.addMachine(MachineType::Filter, rows(1, 3));
    const int delay = builder.addMachine(MachineType::Delay, rows(1, 10));
    const int reverb = builder.addMachine(MachineType::Reverb, rows(1, 5));
    builder.connect(source, filter).connect(filter, 0).connect(delay, 0).connect(reverb, 0);
    Rig rig(builder);
    ProbeMachine* drum = rig.probe(source, 0.25f, 0);  // produces but reports no output
    ProbeMachine* filterProbe = rig.probe(filter, 0.0f, 1, true);
    ProbeMachine* delayProbe = rig.probe(delay, 0.0f);
    ProbeMachine* reverbProbe = rig.probe(reverb, 0.0f);
    rig.tick();
    EXPECT_EQ(drum->calls, 1);
    EXPECT_EQ(filterProbe->calls, 0);  // nothing sent: not worked, its state would not advance
    EXPECT_EQ(delayProbe->calls, 1);
    EXPECT_EQ(reverbProbe->calls, 1);
}

TEST(MixingGraph, SendsAreScaledAddedTwiceAndZeroAmountStillFeeds) {
    SongBuilder builder(1);
    const int source = builder.addMachine(MachineType::Drum, rows(1, 17));
    const int twice = builder.addMachine(MachineType::Disto, rows(1, 2));
    const int silent = builder.addMachine(MachineType::Comp, rows(1, 3));
    builder.connect(source, twice, 128).connect(source, twice, 128).connect(source, silent, 0);
    builder.connect(twice, 0).connect(silent, 0);
    Rig rig(builder);
    rig.probe(source, 0.3f);
    ProbeMachine* twiceProbe = rig.probe(twice, 0.0f, 1, true);
    ProbeMachine* silentProbe = rig.probe(silent, 0.0f, 1, true);
    rig.tick();
    const float gain = f32(128 / 255.0);
    const float once = f32(0.0 + 0.3f * static_cast<double>(gain));
    EXPECT_EQ(twiceProbe->lastInput, f32(once + 0.3f * static_cast<double>(gain)));
    EXPECT_EQ(silentProbe->calls, 1);
    EXPECT_EQ(silentProbe->lastInput, 0.0f);
    EXPECT_EQ(rig.out[0], f32(static_cast<double>(twiceProbe->lastInput) + 0.0));
}

TEST(MixingGraph, MutedSendsStillFeedTheirTargetsAtLevelZero) {
    SongBuilder builder(1);
    const int source = builder.addMachine(MachineType::Drum, rows(1, 17));
    const int effect = builder.addMachine(MachineType::Disto, rows(1, 2));
    builder.connect(source, effect).connect(effect, 0);
    Rig rig(builder);
    rig.probe(source, 0.5f);
    ProbeMachine* effectProbe = rig.probe(effect, 0.0f, 1, true);
    rig.engine().setSendsMuted(source, true);
    rig.tick();
    EXPECT_EQ(effectProbe->calls, 1);
    EXPECT_EQ(effectProbe->lastInput, 0.0f);
}

TEST(MasterTrack, RowsChangeTempoAndVolume) {
    SongBuilder builder(4, 137, 4);
    builder.masterRows({255, 255, 0, 255}, {4, 8, 255, 255}, {137, 255, 255, 125});
    auto engine = startEngine(builder.description());
    std::vector<int> lengths;
    std::vector<int> volumes;
    for (int t = 0; t < 5; ++t) {
        engine->advanceTick();
        lengths.push_back(engine->framesPerTick());
        volumes.push_back(engine->masterVolume());
    }
    // tpb 8 with the old 137 bpm; then volume 0; then 125 bpm with tpb 8; past the rows nothing changes.
    EXPECT_EQ(lengths, (std::vector<int>{4828, 2414, 2414, 2646, 2646}));
    EXPECT_EQ(volumes, (std::vector<int>{254, 254, 0, 0, 0}));
    EXPECT_EQ(engine->songPosition(), 5);
}

TEST(ToPcm16, RoundsToNearestEvenAndClamps) {
    const auto engine = startEngine(SongBuilder(1).description());
    struct Case {
        float in;
        int16_t out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {{1.0f, 32258},  {-1.0f, -32258}, {2.0f, 32767},   {-2.0f, -32768},
                                     {0.25f, 8064},  {0.75f, 24194},  {nan, 0},        {inf, 32767},
                                     {-inf, -32768}, {0.0f, 0},       {1e30f, 32767}, {-1e30f, -32768}};
    for (const Case& c : cases) {
        int16_t out = 1;
        engine->toPcm16(&c.in, &out, 1);
        EXPECT_EQ(out, c.out) << "input " << c.in;
    }
    // Master volume 0 from the first row on.
    SongBuilder silent(1);
    silent.masterRows({0}, {4}, {137});
    const auto muted = startEngine(silent.description());
    muted->advanceTick();
    const float one = 1.0f;
    int16_t out = 1;
    muted->toPcm16(&one, &out, 1);
    EXPECT_EQ(out, 0);
}
