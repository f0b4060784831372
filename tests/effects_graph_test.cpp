// Effects inside the mixing graph: which blocks they are worked in, and every kind rendered by
// songtool from a small image in which a drum feeds it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/engine.h"
#include "machines/qrb_filter.h"
#include "support/files.h"
#include "support/renders.h"
#include "support/signals.h"
#include "support/song_builder.h"

namespace {

// A drum that strikes all three voices on its first row; its decays last `decay` / 256 s.
std::vector<uint8_t> drumHit(uint8_t decay = 50) {
    return {40, 10, 20, 0, decay, 0, 12, 128, 20, 0, decay, 0, decay, 0, 230, 200, 220};
}

struct Rig {
    std::unique_ptr<Engine> engine;

    explicit Rig(const SongBuilder& builder) : engine(startEngine(builder.description())) {}

    // Renders one tick offline and returns the largest magnitude of the Master's output.
    double tick() { return peak(mixOfNextTick(*engine)); }
};

}  // namespace

TEST(EffectsInGraph, FilterThatNothingFeedsKeepsItsState) {
    // The drum is worked in ticks 0 and 1 only (songPosition 1 and 2), then the filter gets no
    // input; the drum still sounds loudly when it is cut off, so the filter holds a large state.
    SongBuilder builder(6);
    const int drum = builder.addMachine(MachineType::Drum, {drumHit(254)}, 1, 0, 2);
    const int filter = builder.addMachine(MachineType::Filter, {{1, 20, 0}});
    builder.connect(drum, filter).connect(filter, 0);
    Rig rig(builder);
    EXPECT_GT(rig.tick(), 1e-3);
    rig.tick();
    const auto& state = dynamic_cast<const QrbFilter&>(*rig.engine->machine(filter)).leftFilter();
    const float low = state.low;
    const float band = state.band;
    ASSERT_GT(std::fabs(low) + std::fabs(band), 1e-3f);
    for (int t = 2; t < 6; ++t) {
        EXPECT_EQ(rig.tick(), 0.0) << t;
        EXPECT_EQ(state.low, low) << t;
        EXPECT_EQ(state.band, band) << t;
    }
}

TEST(EffectsInGraph, DelayAndReverbRunInEveryBlockAndRingOn) {
    const std::pair<MachineType, std::vector<uint8_t>> tails[] = {
        {MachineType::Delay, {0, 0, 254, 254, 20, 25, 0, 0, 230, 230}},
        {MachineType::Reverb, {0, 200, 254, 200, 0}},
    };
    for (const auto& [type, row] : tails) {
        // The drum sounds in tick 0 only; its own decay is over long before tick 4.
        SongBuilder builder(12);
        const int drum = builder.addMachine(MachineType::Drum, {drumHit()}, 1, 0, 1);
        const int effect = builder.addMachine(type, {row});
        builder.connect(drum, effect).connect(effect, 0);
        Rig rig(builder);
        rig.tick();
        for (int t = 1; t < 12; ++t) EXPECT_GT(rig.tick(), 1e-3) << static_cast<int>(type) << " tick " << t;
    }
}

TEST(EffectsInGraph, EveryKindRendersThroughSongtool) {
    const std::pair<MachineType, std::vector<uint8_t>> kinds[] = {
        {MachineType::Glitch, {1, 10, 255, 255, 255, 255, 255, 255}},
        {MachineType::Reverb, {128, 128, 128, 128, 0}},
        {MachineType::Delay, {200, 200, 200, 200, 43, 57, 0, 0, 100, 100}},
        {MachineType::Flange, {59, 29, 1}},
        {MachineType::Eq, {1, 144, 128, 67, 0, 75, 0, 128, 0}},
        {MachineType::Filter, {2, 20, 0}},
        {MachineType::Disto, {40, 200}},
        {MachineType::Shaper, {16, 254, 0}},
        {MachineType::Comp, {100, 4, 40}},
    };
    for (const auto& [type, row] : kinds) {
        SongBuilder builder(8);
        const int drum = builder.addMachine(MachineType::Drum, {drumHit()}, 1, 0, 4);
        const int effect = builder.addMachine(type, {row});
        builder.connect(drum, effect).connect(effect, 0);
        TempDir dir;
        writeFile(dir / "fx.img", builder.build());
        const CommandResult result =
            runCommand(shellQuote(SONGTOOL_PATH) + " render fx.img -o fx.wav", dir.path());
        ASSERT_EQ(result.exitCode, 0) << static_cast<int>(type) << result.err;
        const std::vector<uint8_t> wav = readFile(dir / "fx.wav");
        ASSERT_GT(wav.size(), 44u);
        int loudest = 0;
        for (size_t at = 44; at + 1 < wav.size(); at += 2) {
            loudest = std::max(loudest, std::abs(static_cast<int16_t>(wav[at] | wav[at + 1] << 8)));
        }
        EXPECT_GT(loudest, 100) << static_cast<int>(type);
    }
}
