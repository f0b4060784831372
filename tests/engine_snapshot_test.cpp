// Copies and snapshots of a playing engine: whatever the machines hold (delay lines, reverb
// tails, the drums' noise position, gliding voices, captured glitch audio) goes with them, and
// a copy or a restored engine plays on exactly as the original does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "machines/qrb_drum.h"
#include "machines/qrb_glitch.h"
#include "machines/qrb_monsta.h"
#include "support/renders.h"
#include "support/song_builder.h"

namespace {

constexpr int kTicks = 48;
constexpr int kCopyTick = 14;         // ticks rendered before the copy
constexpr int kPartialFrames = 1000;  // and this much of the next one, through the live rule

// A drum striking its noise every four ticks and a gliding monsta, both through a glitch that
// changes behaviour every twelve ticks, into an echo and a reverb.
SongDescription busySong() {
    SongBuilder builder(kTicks);
    Rows drumRows(kTicks, emptyRow(QrbDrum::kRowBytes));
    for (int t = 0; t < kTicks; t += 4) {
        drumRows[t] = {40, 10, 20, 0, 50, 0, 12, 128, 20, 0, 50, 0, 60, 0, 230, 200, 220};
    }
    const int drum = builder.addMachine(MachineType::Drum, drumRows);

    // Three unison copies (random start phases), glide 20: about two ticks per slide.
    std::vector<uint8_t> patch = {3,  2,   200, 128, 3,  100, 140, 0,   0,  128, 20, 1,  128, 20, 1,
                                  10, 200, 5,   10,  1,  10,  100, 5,   10, 160, 100, 128, 20, 128};
    Rows monstaRows(kTicks, withNotes(emptyRow(QrbMonsta::kGlobals), {0}));
    monstaRows[0] = withNotes(patch, {0x41});
    const int notes[] = {0x48, 0x45, 0x51, 0x3A};
    for (int t = 4; t < kTicks; t += 4) monstaRows[t] = withNotes(emptyRow(QrbMonsta::kGlobals), {notes[t / 4 % 4]});
    const int monsta = builder.addMachine(MachineType::Monsta, monstaRows);

    Rows glitchRows(kTicks, emptyRow(QrbGlitch::kRowBytes));
    glitchRows[0] = {QrbGlitch::Loop, 20, 32, 1, 4, 3, 100, 16};
    glitchRows[12] = row(QrbGlitch::kRowBytes, {{QrbGlitch::GlitchTrigger, QrbGlitch::Stretch}});
    glitchRows[24] = row(QrbGlitch::kRowBytes, {{QrbGlitch::GlitchTrigger, QrbGlitch::SampleAndHold}});
    glitchRows[36] = row(QrbGlitch::kRowBytes, {{QrbGlitch::GlitchTrigger, QrbGlitch::Gate}});
    const int glitch = builder.addMachine(MachineType::Glitch, glitchRows, 0);

    const int delay = builder.addMachine(MachineType::Delay, {{0, 0, 254, 254, 20, 25, 0, 0, 230, 230}}, 0);
    const int reverb = builder.addMachine(MachineType::Reverb, {{0, 200, 254, 200, 0}}, 0);
    builder.connect(drum, glitch).connect(monsta, glitch, 180).connect(glitch, 0, 200).connect(glitch, delay);
    builder.connect(monsta, reverb, 150).connect(delay, 0, 180).connect(reverb, 0, 160);
    return builder.description();
}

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
    const SongDescription song = busySong();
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
