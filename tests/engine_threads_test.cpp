// The render pipeline: renderTick on two threads gives the same samples as on one, in every
// block size, and snapshots, copies, inspection and the switches between renderTick and
// renderFrames see the engine exactly where one thread would have it. And the engine built
// at -O0 renders the same bytes as the -O2 build, on one thread and on two.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "dsp/random.h"
#include "engine/engine.h"
#include "machines/qrb_drum.h"
#include "machines/qrb_monsta.h"
#include "machines/qrb_reverb.h"
#include "support/files.h"
#include "support/renders.h"
#include "support/song_builder.h"
#include "support/song_sources.h"
#include "tools/songtool/language/sample_encoding.h"

namespace {

constexpr int kTicks = 40;

// Two drums (the engine's noise stream), a monsta playing noise (the random generator) and
// one playing saws, each through effects into the Master; one instrument also straight in.
SongDescription pipelineSong() {
    SongBuilder builder(kTicks);
    Rows kick(kTicks, emptyRow(QrbDrum::kRowBytes)), hat(kTicks, emptyRow(QrbDrum::kRowBytes));
    for (int t = 0; t < kTicks; t += 4) kick[t] = {40, 10, 20, 0, 50, 0, 12, 128, 20, 0, 50, 0, 60, 0, 230, 200, 220};
    for (int t = 2; t < kTicks; t += 4) hat[t] = {0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 8, 120, 0, 0, 200};
    const int drum1 = builder.addMachine(MachineType::Drum, kick);
    const int drum2 = builder.addMachine(MachineType::Drum, hat);

    // Three unison copies, glide 20; the second patch plays noise on its first oscillator.
    std::vector<uint8_t> saws = {3,  2,   200, 128, 3,  100, 140, 0,   0,  128, 20, 1,  128, 20, 1,
                                 10, 200, 5,   10,  1,  10,  100, 5,   10, 160, 100, 128, 20, 128};
    std::vector<uint8_t> noise = saws;
    noise[QrbMonsta::Osc1Waveform] = 4;
    noise[QrbMonsta::Glide] = 0;
    const int notes[] = {0x48, 0x45, 0x51, 0x3A};
    Rows sawRows(kTicks, withNotes(emptyRow(QrbMonsta::kGlobals), {0}));
    Rows noiseRows(kTicks, withNotes(emptyRow(QrbMonsta::kGlobals), {0}));
    sawRows[0] = withNotes(saws, {0x41});
    noiseRows[1] = withNotes(noise, {0x51});
    for (int t = 4; t < kTicks; t += 4) sawRows[t] = withNotes(emptyRow(QrbMonsta::kGlobals), {notes[t / 4 % 4]});
    for (int t = 9; t < kTicks; t += 8) noiseRows[t] = withNotes(emptyRow(QrbMonsta::kGlobals), {notes[t / 8 % 4]});
    const int lead = builder.addMachine(MachineType::Monsta, sawRows);
    const int riser = builder.addMachine(MachineType::Monsta, noiseRows);

    const int delay = builder.addMachine(MachineType::Delay, {{0, 0, 254, 254, 20, 25, 0, 0, 230, 230}}, 0);
    const int reverb = builder.addMachine(MachineType::Reverb, {{0, 200, 254, 200, 0}}, 0);
    builder.connect(drum1, delay).connect(drum2, 0, 200).connect(lead, reverb, 150).connect(lead, delay, 90);
    builder.connect(riser, reverb, 120).connect(delay, 0, 180).connect(reverb, 0, 160);
    return builder.description();
}

std::unique_ptr<Engine> engineOn(const SongDescription& song, int threads) {
    auto engine = startEngine(song);
    engine->setRenderThreads(threads);
    return engine;
}

std::vector<int16_t> renderRest(Engine& engine, int maxBlockFrames = 0) {
    std::vector<int16_t> pcm(2 * static_cast<size_t>(kMixBufferFrames));
    std::vector<int16_t> out;
    while (const int frames = engine.renderTick(pcm.data(), maxBlockFrames)) {
        out.insert(out.end(), pcm.begin(), pcm.begin() + 2 * static_cast<ptrdiff_t>(frames));
    }
    return out;
}

std::vector<int16_t> renderTicksIn(Engine& engine, int ticks, int maxBlockFrames) {
    std::vector<int16_t> pcm(2 * static_cast<size_t>(kMixBufferFrames));
    std::vector<int16_t> out;
    for (int t = 0; t < ticks; ++t) {
        const int frames = engine.renderTick(pcm.data(), maxBlockFrames);
        out.insert(out.end(), pcm.begin(), pcm.begin() + 2 * static_cast<ptrdiff_t>(frames));
    }
    return out;
}

int loudest(const std::vector<int16_t>& samples) {
    int m = 0;
    for (int16_t s : samples) m = std::max(m, std::abs(static_cast<int>(s)));
    return m;
}

// The example song of the guide (every kind with code), compiled with a made-up voice sample.
SongDescription guideSong(const std::string& arrangement) {
    TempDir dir;
    std::filesystem::create_directory(dir / "samples");
    std::vector<int16_t> voice(5000);
    for (size_t i = 0; i < voice.size(); ++i) voice[i] = static_cast<int16_t>(3000 * std::sin(0.05 * static_cast<double>(i)));
    writeFile(dir / "samples" / "voice.wav", makePcmWav(voice, kSampleRate));
    return compileOrFail(guideExample(), arrangement, dir.path().string()).song;
}

}  // namespace

// Threads of this process, as the kernel lists them.
int threadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

TEST(EngineThreads, AnEngineStartsAThreadOnlyWhenItsCreatorAsksForOne) {
    const SongDescription song = pipelineSong();
    const int before = threadCount();
    auto engine = startEngine(song);
    EXPECT_EQ(engine->renderThreads(), 1);
    renderTicksIn(*engine, 8, 0);
    EXPECT_EQ(threadCount(), before);

    engine->setRenderThreads(2);
    renderTicksIn(*engine, 1, 0);
    EXPECT_EQ(threadCount(), before + 1);
    // A copy renders on its caller's thread until its own creator asks.
    Engine copy(*engine);
    EXPECT_EQ(copy.renderThreads(), 1);
    renderTicksIn(copy, 4, 0);
    EXPECT_EQ(threadCount(), before + 1);
    engine->setRenderThreads(1);
    EXPECT_EQ(threadCount(), before);
}

TEST(EnginePipeline, TwoThreadsRenderTheSameSamplesInEveryBlockSize) {
    const SongDescription song = pipelineSong();
    const std::vector<int16_t> expected = renderRest(*engineOn(song, 1));
    ASSERT_GT(loudest(expected), 1000);
    for (int block : {0, 1000, 333, 64, 1}) {
        SCOPED_TRACE(block);
        // One engine at a time: the monsta's noise draws the program's random generator,
        // which every start of an engine sets back.
        const std::vector<int16_t> one = renderRest(*engineOn(song, 1), block);
        auto two = engineOn(song, 2);
        EXPECT_EQ(two->renderThreads(), 2);
        EXPECT_TRUE(renderRest(*two, block) == one);
    }
}

TEST(EnginePipeline, EveryKindOfTheGuideSongRendersTheSameOnTwoThreads) {
    const SongDescription song = guideSong("short");
    const std::vector<int16_t> expected = renderRest(*engineOn(song, 1));
    ASSERT_GT(loudest(expected), 1000);
    EXPECT_TRUE(renderRest(*engineOn(song, 2)) == expected);
    const std::vector<int16_t> inBlocks = renderRest(*engineOn(song, 1), 500);
    EXPECT_TRUE(renderRest(*engineOn(song, 2), 500) == inBlocks);
}

TEST(EnginePipeline, SnapshotsAndCopiesTakenWithATickRenderedAheadPlayOnAsOneThread) {
    const SongDescription song = pipelineSong();
    constexpr int kCopyTick = 13;
    // What the instruments show is where the song is, not the tick rendered ahead.
    auto inspected = engineOn(song, 1);
    renderTicksIn(*inspected, kCopyTick, 0);

    // The noise monsta draws from its engine's own generator, which snapshots and copies carry;
    // rendering never touches the process's generator, which start-up draws from.
    auto reference = engineOn(song, 1);
    const unsigned processRandomBefore = randomState();
    renderTicksIn(*reference, kCopyTick, 0);
    const PlaybackState referenceState = reference->snapshot();
    const std::vector<int16_t> expected = renderRest(*reference);
    ASSERT_GT(loudest(expected), 1000);
    EXPECT_EQ(randomState(), processRandomBefore);

    auto two = engineOn(song, 2);
    renderTicksIn(*two, kCopyTick, 0);
    for (int slot = 0; slot < two->machineCount(); ++slot) {
        const auto* monsta = dynamic_cast<const QrbMonsta*>(two->machine(slot));
        if (monsta == nullptr) continue;
        const auto* same = dynamic_cast<const QrbMonsta*>(inspected->machine(slot));
        ASSERT_NE(same, nullptr);
        EXPECT_EQ(monsta->rowIndex, same->rowIndex);
        for (int v = 0; v < 2; ++v) {
            const MonstaVoice& a = const_cast<QrbMonsta*>(monsta)->voice(v);
            const MonstaVoice& b = const_cast<QrbMonsta*>(same)->voice(v);
            EXPECT_EQ(a.phase, b.phase);
            EXPECT_EQ(a.ampEnv.counter, b.ampEnv.counter);
            EXPECT_EQ(a.lfo.phase, b.lfo.phase);
        }
    }
    // A copy and a snapshot taken with a tick rendered ahead play on as one thread would.
    Engine copy(*two);
    const PlaybackState snapshot = two->snapshot();
    EXPECT_TRUE(renderRest(copy) == expected);
    EXPECT_TRUE(renderRest(*two) == expected);

    auto restored = engineOn(song, 2);
    renderTicksIn(*restored, 5, 0);
    restored->restore(snapshot);
    EXPECT_TRUE(renderRest(*restored) == expected);
    restored->restore(referenceState);
    EXPECT_TRUE(renderRest(*restored) == expected);
    EXPECT_EQ(randomState(), processRandomBefore);
}

TEST(EnginePipeline, SwitchingBlockSizesAndLiveRenderingGoBackToWhereTheSongIs) {
    const SongDescription song = pipelineSong();
    // The same calls on one thread and on two.
    auto calls = [](Engine& engine) {
        std::vector<int16_t> out = renderTicksIn(engine, 6, 0);
        const std::vector<int16_t> more = renderTicksIn(engine, 5, 700);
        out.insert(out.end(), more.begin(), more.end());
        std::vector<float> live(2 * 900);
        for (int pass = 0; pass < 9; ++pass) {
            const int frames = engine.renderFrames(live.data(), 900);
            std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
            engine.toPcm16(live.data(), pcm.data(), 2 * frames);
            out.insert(out.end(), pcm.begin(), pcm.end());
        }
        engine.setSendsMuted(1, true);
        const std::vector<int16_t> muted = renderTicksIn(engine, 4, 0);
        out.insert(out.end(), muted.begin(), muted.end());
        engine.setSendsMuted(1, false);
        engine.setEndTick(30);
        const std::vector<int16_t> rest = renderRest(engine);
        out.insert(out.end(), rest.begin(), rest.end());
        engine.setEndTick(Engine::kNoEnd);
        const std::vector<int16_t> after = renderTicksIn(engine, 3, 0);
        out.insert(out.end(), after.begin(), after.end());
        return out;
    };
    // One engine after the other: each start sets the random generator back.
    auto one = engineOn(song, 1);
    const std::vector<int16_t> expected = calls(*one);
    auto two = engineOn(song, 2);
    EXPECT_TRUE(calls(*two) == expected);
    EXPECT_EQ(two->songPosition(), one->songPosition());
    EXPECT_EQ(two->songFrame(), one->songFrame());
}

// The bytes of every build agree: the engine at -O2 (vector loops chosen at run time) and at
// -O0, each on one thread and on two, whole ticks and short blocks.
TEST(EngineBuilds, O0AndO2RenderTheSameBytesOnOneThreadAndTwo) {
    TempDir dir;
    const std::filesystem::path image = dir / "song.img";
    SongDescription song = guideSong("short");
    song.tickCount = std::min(song.tickCount, 96);
    writeFile(image, writeSongImage(song));
    for (const char* block : {"0", "256"}) {
        std::vector<uint8_t> expected;
        for (const char* program : {RENDER_BYTES_PATH, RENDER_BYTES_O0_PATH}) {
            for (const char* threads : {"1", "2"}) {
                SCOPED_TRACE(testing::Message() << program << " threads " << threads << " block " << block);
                const std::filesystem::path out = dir / "out.raw";
                const CommandResult result = runCommand(shellQuote(program) + " " + shellQuote(image.string()) + " " +
                                                            shellQuote(out.string()) + " " + threads + " " + block,
                                                        dir.path());
                ASSERT_EQ(result.exitCode, 0) << result.err;
                const std::vector<uint8_t> bytes = readFile(out);
                if (expected.empty()) {
                    expected = bytes;
                    ASSERT_GT(expected.size(), 100000u);
                }
                EXPECT_TRUE(bytes == expected);
            }
        }
    }
}
