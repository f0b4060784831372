// The streaming core of live playback on the fake device: free space, the position display
// and its clock, and the streaming loop against the offline render.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/realtime_player.h"
#include "platform/offline_render.h"
#include "support/fake_audio_device.h"
#include "support/machines.h"
#include "support/renders.h"
#include "support/song_builder.h"

namespace {

// A counter that moves only when the test says so: microseconds.
class FakeClock final : public CounterClock {
public:
    int64_t now() const override { return counter; }
    int64_t frequency() const override { return 1'000'000; }
    void advanceMs(int ms) { counter += int64_t{ms} * 1000; }

    int64_t counter = 5'000'000;
};

std::string barWithStarAt(int index) {
    std::string bar(60, '.');
    bar[static_cast<size_t>(index)] = '*';
    return bar;
}

// A player on the fake device with a Master-only song, streaming and clock started.
class RealtimePosition : public ::testing::Test {
protected:
    void SetUp() override {
        auto fake = std::make_unique<FakeAudioDevice>();
        device = fake.get();
        player = std::make_unique<RealtimePlayer>(std::move(fake), clock);
        player->startUp(SongBuilder(100000).description());
        player->startDisplayClock();
        player->streamPass();  // writes nothing: the cursor is still at 0, so no frame is free
    }

    // Plays `ms` more milliseconds in 10 ms steps, the thread writing after each step.
    void play(int ms) {
        for (int step = 0; step < ms / 10; ++step) {
            device->advance(441);
            clock.advanceMs(10);
            player->streamPass();
        }
    }

    FakeClock clock;
    FakeAudioDevice* device = nullptr;
    std::unique_ptr<RealtimePlayer> player;
};

TEST(RealtimeFreeFrames, CountsFromTheWritePositionForwardToTheCursor) {
    struct Case {
        int writePosition, cursor, expected;
    };
    const Case cases[] = {
        {0, 0, 0},
        {0, 4410, 4410},
        {88000, 300, 500},        // across the ring's end
        {1000, 45100, 44100},     // half the ring: still writable
        {1000, 45101, 0},         // the thread fell behind by more than a second
        {1000, 999, 0},           // the cursor has not reached what was written last
        {88199, 88198, 0},
    };
    auto fake = std::make_unique<FakeAudioDevice>();
    FakeAudioDevice& device = *fake;
    RealtimePlayer player(std::move(fake));
    for (const Case& c : cases) {
        device.setPlayCursor(c.cursor);
        EXPECT_EQ(player.freeFrames(c.writePosition), c.expected) << c.writePosition << " -> " << c.cursor;
    }
}

TEST_F(RealtimePosition, ShowsZeroDuringTheFirstTwoSeconds) {
    for (int step = 0; step < 199; ++step) {
        play(10);
        ASSERT_EQ(player->playPositionMs(), 0) << "after " << (step + 1) * 10 << " ms";
    }
    EXPECT_EQ(positionLine(0), "       0 [00:00] " + barWithStarAt(0) + "\r");
    // The clock was not touched while the ring played its silence, yet it counts from the start.
    play(1010);
    EXPECT_EQ(player->playPositionMs(), 1000);
}

TEST_F(RealtimePosition, ShowsTheLineAtSixtyOneAndAHalfSeconds) {
    play(63500);
    const int ms = player->playPositionMs();
    EXPECT_EQ(ms, 61500);
    EXPECT_EQ(positionLine(ms), "   61500 [01:01] " + barWithStarAt(37) + "\r");
    EXPECT_EQ(positionLine(ms).find('*'), 17u + 37u);
}

TEST_F(RealtimePosition, WritesNothingWhileTheCursorIsMoreThanASecondAhead) {
    play(3000);
    const int written = player->framesWritten();
    const int writePosition = player->writePosition();
    const size_t locks = device->lockStarts.size();
    for (int ahead : {44101, 60000, 88199, 0}) {
        device->setPlayCursor((writePosition + ahead) % kRingFrames);
        player->streamPass();
        EXPECT_EQ(player->framesWritten(), written) << ahead;
    }
    EXPECT_EQ(device->lockStarts.size(), locks);
    // The cursor comes round again: writing resumes where it stopped.
    device->setPlayCursor((writePosition + 300) % kRingFrames);
    player->streamPass();
    ASSERT_EQ(device->lockStarts.size(), locks + 1);
    EXPECT_EQ(device->lockStarts.back(), writePosition);
    EXPECT_GT(device->lockFrames.back(), 0);
    EXPECT_EQ(player->framesWritten(), written + device->lockFrames.back());
}

TEST_F(RealtimePosition, PullsTheClockBackWhenItDriftsMoreThanHalfASecond) {
    play(7000);
    ASSERT_EQ(player->playPositionMs(), 5000);
    // The device stalls while the clock runs on: 500 ms apart is still tolerated.
    clock.advanceMs(500);
    EXPECT_EQ(player->playPositionMs(), 5500);
    EXPECT_EQ(player->playPositionMs(), 5500);
    clock.advanceMs(1);
    EXPECT_EQ(player->playPositionMs(), 5501);  // the correction shows from the next call on
    EXPECT_EQ(player->playPositionMs(), 5000);
    // A clock that runs slow is pulled forward the same way: 40,000 frames are 907 ms.
    device->advance(40000);
    player->streamPass();
    EXPECT_EQ(player->playPositionMs(), 5000);
    EXPECT_EQ(player->playPositionMs(), 5907);
}

// Writes a signal that depends only on the frame's place in the song, never on the block
// boundaries, and logs the ticks and blocks it sees.
class ProbeMachine final : public MachineKind<ProbeMachine> {
public:
    void tick() override { events.push_back(kTick); }
    int work(float* block, int frames, float) override {
        for (int i = 0; i < frames; ++i, ++frame_) {
            block[2 * i] = static_cast<float>((frame_ % 409) / 204.5 - 1.0);
            block[2 * i + 1] = static_cast<float>(((frame_ * 7) % 1201) / 1000.0 - 0.6);
        }
        events.push_back(frames);
        return 1;
    }

    static constexpr int kTick = -1;
    std::vector<int> events;  // kTick, or the frames of a block

private:
    int64_t frame_ = 0;
};

// The tick lengths that a log shows: the frames rendered between consecutive ticks.
std::vector<int> tickLengths(const std::vector<int>& events) {
    std::vector<int> lengths;
    for (int event : events) {
        if (event == ProbeMachine::kTick) {
            lengths.push_back(0);
        } else if (!lengths.empty()) {
            lengths.back() += event;
        }
    }
    return lengths;
}

TEST(RealtimeStreaming, RendersEveryTickOnceInBlocksThatMatchTheOfflineRender) {
    // Tempo and master volume change along the song, so the ticks differ in length and level;
    // the probe's signal also runs through an echo whose lengths change at tick 10.
    SongBuilder builder(40, 137, 4);
    const int probeSlot = builder.addMachine(MachineType::Drum, {emptyRow(rowBytes(MachineType::Drum, 1))});
    std::vector<std::vector<uint8_t>> delayRows(11, emptyRow(10));
    delayRows[0] = {200, 180, 150, 170, 43, 57, 0, 0, 120, 100};
    delayRows[10] = {255, 255, 255, 255, 20, 90, 255, 255, 255, 255};
    const int delaySlot = builder.addMachine(MachineType::Delay, delayRows);
    builder.connect(probeSlot, 0, 200).connect(probeSlot, delaySlot).connect(delaySlot, 0, 180);
    builder.masterRows({254, 255, 90, 255, 255, 0, 180, 255, 255, 254, 128, 255},
                       {4, 255, 255, 6, 255, 255, 255, 2, 255, 255, 255, 4},
                       {137, 255, 255, 255, 255, 90, 255, 255, 255, 200, 255, 137});
    const SongDescription song = builder.description();

    // The probe stands in for the drum, the only one of its kind.
    MachineSubstitutes offlineMachines;
    const ProbeMachine& offlineLog = *offlineMachines.add(MachineType::Drum, std::make_unique<ProbeMachine>());
    const auto offline = startEngine(song, offlineMachines.factory());  // owns the probe: kept to the end
    PcmRecorder recorder;
    renderSong(*offline, recorder);
    const std::vector<int16_t>& expected = recorder.samples;
    const std::vector<int> offlineTicks = tickLengths(offlineLog.events);
    ASSERT_EQ(offlineTicks.size(), 40u);

    auto fake = std::make_unique<FakeAudioDevice>();
    FakeAudioDevice& device = *fake;
    RealtimePlayer player(std::move(fake));
    MachineSubstitutes liveMachines;
    const ProbeMachine& log = *liveMachines.add(MachineType::Drum, std::make_unique<ProbeMachine>());
    player.startUp(song, 0, liveMachines.factory());
    device.written.clear();
    device.lockStarts.clear();
    device.lockFrames.clear();

    // The cursor moves by uneven steps, from single frames to half the ring; between two
    // steps the thread makes as many passes as it takes to catch up with it.
    const int steps[] = {1, 300, 4828, 37, 44100, 9000, 441, 2, 12345, 4827, 700, 30000};
    for (int step = 0; device.written.size() < expected.size(); ++step) {
        ASSERT_LT(step, 10000);
        device.advance(steps[step % std::size(steps)]);
        for (int pass = 0; pass < 100 && player.freeFrames(player.writePosition()) > 0; ++pass) player.streamPass();
    }

    // One tick after another, each rendered in full, in blocks that fit the block buffer.
    const std::vector<int> streamedTicks = tickLengths(log.events);
    ASSERT_GE(streamedTicks.size(), offlineTicks.size());
    EXPECT_TRUE(std::equal(offlineTicks.begin(), offlineTicks.end(), streamedTicks.begin()));
    for (int event : log.events) EXPECT_LE(event, RealtimePlayer::kBlockBufferFrames);
    // The writes follow one another around the ring.
    for (size_t k = 1; k < device.lockStarts.size(); ++k) {
        ASSERT_EQ(device.lockStarts[k], (device.lockStarts[k - 1] + device.lockFrames[k - 1]) % kRingFrames);
    }
    EXPECT_GT(std::count_if(log.events.begin(), log.events.end(), [](int e) { return e > 0; }),
              static_cast<long>(offlineTicks.size()));

    device.written.resize(expected.size());
    EXPECT_EQ(device.written, expected);
}

}  // namespace
