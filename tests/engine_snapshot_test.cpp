// Copies and snapshots of a playing engine: whatever the machines hold (delay lines, reverb
// tails, the drums' noise position, gliding voices, captured glitch audio) goes with them, and
// a copy or a restored engine plays on exactly as the original does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "support/renders.h"
#include "machines/qrb_delay.h"
#include "machines/qrb_monsta.h"
#include "support/busy_song.h"

namespace {

constexpr int kTicks = 48;
constexpr int kCopyTick = 14;         // ticks rendered before the copy
constexpr int kPartialFrames = 1000;  // and this much of the next one, through the live rule

// An engine that has rendered kCopyTick whole ticks and kPartialFrames of the next.
std::unique_ptr<Engine> engineAtTheCopyPoint(const SongDescription& song) {
    auto engine = startEngine(song);
    renderTicks(*engine, kCopyTick);
    std::vector<float> partial(2 * static_cast<size_t>(kPartialFrames));
    EXPECT_EQ(engine->renderFrames(partial.data(), kPartialFrames), kPartialFrames);
    return engine;
}

int loudest(const std::vector<int16_t>& samples) {
    int m = 0;
    for (int16_t s : samples) m = std::max(m, std::abs(static_cast<int>(s)));
    return m;
}

}  // namespace

TEST(EngineSnapshot, CopiesAndRestoredSnapshotsPlayOnSampleForSample) {
    const SongDescription song = busySong(kTicks);
    const int ticksLeft = kTicks - kCopyTick;

    // The reference: one engine through the whole song, never copied.
    auto reference = engineAtTheCopyPoint(song);
    const std::vector<int16_t> expected = renderTicks(*reference, ticksLeft);
    ASSERT_TRUE(reference->atEnd());
    ASSERT_GT(loudest(expected), 1000) << "the song must sound after the copy point";

    auto original = engineAtTheCopyPoint(song);
    Engine copy(*original);
    const PlaybackState snapshot = original->snapshot();
    EXPECT_EQ(copy.songPosition(), kCopyTick + 1);
    EXPECT_EQ(copy.framesLeftInTick(), original->framesLeftInTick());
    EXPECT_EQ(copy.songFrame(), original->songFrame());

    // The copy renders to the end first: nothing it does may reach the original.
    const std::vector<int16_t> fromCopy = renderTicks(copy, ticksLeft);
    const std::vector<int16_t> fromOriginal = renderTicks(*original, ticksLeft);
    EXPECT_TRUE(copy.atEnd());
    EXPECT_TRUE(original->atEnd());
    ASSERT_EQ(fromOriginal.size(), expected.size());
    EXPECT_TRUE(fromOriginal == expected) << "rendering the copy changed the original";
    EXPECT_TRUE(fromCopy == expected) << "the copy does not play on as the original";

    // A second engine of the song, played somewhere else first, then set back to the snapshot.
    auto restored = startEngine(song);
    renderTicks(*restored, 5);
    restored->restore(snapshot);
    EXPECT_EQ(restored->songPosition(), kCopyTick + 1);
    EXPECT_TRUE(renderTicks(*restored, ticksLeft) == expected) << "the restored engine plays differently";

    // The snapshot is a copy too: restoring it again replays the same sound.
    restored->restore(snapshot);
    EXPECT_TRUE(renderTicks(*restored, ticksLeft) == expected);
}

TEST(EngineSnapshot, AStateGoesOnWithAnotherVersionOfTheSong) {
    // The edited version lengthens the echo from tick 20 on, past anything the first one set.
    const SongDescription song = busySong(kTicks);
    SongDescription edited = song;
    MachineBlock& delay = *edited.blocks[4];
    const std::vector<uint8_t> first(delay.rows.begin(), delay.rows.begin() + 10);
    delay.rows.clear();
    for (int t = 0; t < kTicks; ++t) delay.rows.insert(delay.rows.end(), first.begin(), first.end());
    delay.rowCount = kTicks;
    for (int t = 20; t < kTicks; ++t) {
        delay.rows[static_cast<size_t>(t) * 10 + QrbDelay::DelayLeft] = 200;
        delay.rows[static_cast<size_t>(t) * 10 + QrbDelay::DelayRight] = 180;
    }
    auto reference = startEngine(edited);
    renderTicks(*reference, 16);
    const std::vector<int16_t> expected = renderTicks(*reference, kTicks - 16);

    auto original = startEngine(song);
    renderTicks(*original, 16);
    auto next = startEngine(edited);
    next->restore(original->snapshot());
    const std::vector<int16_t> goneOn = renderTicks(*next, kTicks - 16);
    EXPECT_TRUE(goneOn == expected) << "the state of the first version does not go on as the edited song";
    EXPECT_FALSE(renderTicks(*original, kTicks - 16) == expected) << "the edit must be audible";
}

TEST(EngineSnapshot, NoiseOscillatorsDrawFromTheirEnginesOwnGenerator) {
    // The monsta plays noise on its first oscillator: every frame draws the random generator.
    SongDescription song = busySong(kTicks);
    MachineBlock& monsta = *song.blocks[2];
    monsta.rows[QrbMonsta::Osc1Waveform] = 4;
    auto alone = startEngine(song);
    const std::vector<int16_t> expected = renderTicks(*alone, kTicks);

    // Two engines on two threads, and a third restored from a snapshot: each as if alone.
    auto first = startEngine(song);
    auto second = startEngine(song);
    std::vector<int16_t> fromFirst, fromSecond;
    std::thread other([&] { fromSecond = renderTicks(*second, kTicks); });
    fromFirst = renderTicks(*first, kTicks);
    other.join();
    EXPECT_TRUE(fromFirst == expected);
    EXPECT_TRUE(fromSecond == expected);

    auto original = startEngine(song);
    const std::vector<int16_t> head = renderTicks(*original, kCopyTick);
    auto restored = startEngine(song);
    restored->restore(original->snapshot());
    const std::vector<int16_t> tail = renderTicks(*restored, kTicks - kCopyTick);
    std::vector<int16_t> joined = head;
    joined.insert(joined.end(), tail.begin(), tail.end());
    EXPECT_TRUE(joined == expected) << "the restored engine drew other numbers";
}

TEST(EngineSnapshot, CheckpointsLeaveOutOnlyWhatCanNoLongerBeHeard) {
    // The busy song's glitch loops (ticks 0-11), stretches (12-23), holds (24-35) and gates
    // (36-47): a checkpoint keeps the capture of the loop and the stretch running at its tick,
    // and none once a hold or a gate has made the old capture unreachable.
    const SongDescription song = busySong(kTicks);
    const std::vector<int16_t> offline = renderOffline(song);
    const size_t tickValues = offline.size() / kTicks;
    auto engine = startEngine(song);
    for (int tick = 0; tick < kTicks; tick += 3) {
        const PlaybackState kept = engine->checkpoint();
        auto restored = startEngine(song);
        restored->restore(kept);
        const std::vector<int16_t> rest = renderTicks(*restored, kTicks - tick);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), offline.begin() + static_cast<std::ptrdiff_t>(tick * tickValues)))
            << "restored from the checkpoint at tick " << tick;
        // The glitch's three seconds of capture are 1,058,400 bytes.
        const size_t leftOut = engine->snapshot().bytes() - kept.bytes();
        if (tick >= 27) {
            EXPECT_GE(leftOut, 1058400u) << tick;
        } else if (tick > 0 && tick < 24) {
            EXPECT_LE(leftOut, 1058400u - 4828u * 8u * static_cast<size_t>(tick % 12)) << tick;
        }
        renderTicks(*engine, 3);
    }
}
