// songtool play on the fake device: what reaches the ring after a seek, at a loop's end and
// after an edit is, sample for sample, what the offline render of that song has there. The
// streaming passes run on the test's thread, with the play cursor moved by hand.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machines/qrb_monsta.h"
#include "support/busy_song.h"
#include "support/fake_audio_device.h"
#include "support/renders.h"
#include "support/song_builder.h"
#include "tools/songtool/language/decompile.h"
#include "tools/songtool/play/play_session.h"

namespace {

constexpr int kTicks = 96;          // six bars of 16 ticks
constexpr int kTickFrames = 4828;   // 2,646,000 / (137 × 4)

std::shared_ptr<SongVersion> versionOf(const SongDescription& song) {
    LoadedImage loaded;
    loaded.song = song;
    loaded.machineNames = defaultMachineNames(song);
    return std::make_shared<SongVersion>(std::move(loaded));
}

struct Rig {
    explicit Rig(const SongDescription& song, PlayRange range = {}) {
        auto fake = std::make_unique<FakeAudioDevice>();
        device = fake.get();
        if (range.to == 0) range.to = song.tickCount;
        session = std::make_unique<PlaySession>(versionOf(song), std::move(fake), range);
        EXPECT_TRUE(session->start(false));
    }
    // Lets the worker finish and hands its engines over, then one streaming pass.
    void settle() {
        session->waitUntilIdle();
        session->update();
        session->streamer().pass();
        session->update();
    }
    // What reached the ring from write number `mark` on.
    std::vector<int16_t> writtenSince(size_t mark) const {
        return {device->written.begin() + static_cast<std::ptrdiff_t>(mark), device->written.end()};
    }

    FakeAudioDevice* device = nullptr;
    std::unique_ptr<PlaySession> session;
};

std::vector<int16_t> slice(const std::vector<int16_t>& samples, int64_t frame, size_t values) {
    const size_t from = 2 * static_cast<size_t>(frame);
    return {samples.begin() + static_cast<std::ptrdiff_t>(from), samples.begin() + static_cast<std::ptrdiff_t>(from + values)};
}

// The busy song with the monsta's notes changed from tick 40 on.
SongDescription editedSong() {
    SongDescription song = busySong(kTicks);
    MachineBlock& monsta = *song.blocks[2];
    const int bytes = QrbMonsta::kGlobals + 1;
    for (int t = 40; t < kTicks; t += 4) monsta.rows[static_cast<size_t>(t) * bytes + QrbMonsta::kGlobals] = 0x31;
    return song;
}

}  // namespace

TEST(PlaySession, ASeekPlaysWhatTheRenderHasAtThatBar) {
    const SongDescription song = busySong(kTicks);
    const std::vector<int16_t> offline = renderOffline(song);
    Rig rig(song);
    rig.session->streamer().pass();  // the ring fills from tick 0
    rig.session->stepBars(3);        // bar 4: tick 48
    const size_t mark = rig.device->written.size();
    const size_t locks = rig.device->lockStarts.size();
    rig.settle();

    // Rewritten from just after the play cursor, which has not moved.
    ASSERT_GT(rig.device->lockStarts.size(), locks);
    EXPECT_EQ(rig.device->lockStarts[locks], TickStreamer::kCutLeadFrames);
    const std::vector<int16_t> heard = rig.writtenSince(mark);
    ASSERT_GT(heard.size(), 2u * 12 * kTickFrames);
    EXPECT_TRUE(heard == slice(offline, 48 * kTickFrames, heard.size()));
}

TEST(PlaySession, ALoopGoesBackToItsStartExactly) {
    const SongDescription song = busySong(kTicks);
    const std::vector<int16_t> offline = renderOffline(song);
    PlayRange range;
    range.from = 16;
    range.loop = std::make_pair(16, 32);  // bar 2
    Rig rig(song, range);
    rig.session->toggleLoop();
    const size_t mark = rig.device->written.size();
    rig.settle();  // the seek to tick 16; rendering then waits at tick 32
    rig.settle();  // the engine for the loop's start takes over there
    rig.device->advance(4 * kTickFrames);
    rig.session->streamer().pass();
    const std::vector<int16_t> heard = rig.writtenSince(mark);
    const size_t lap = 2u * 16 * kTickFrames;
    ASSERT_GT(heard.size(), lap + 2u * kTickFrames);
    const std::vector<int16_t> firstLap(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(lap));
    EXPECT_TRUE(firstLap == slice(offline, 16 * kTickFrames, lap));
    const std::vector<int16_t> again(heard.begin() + static_cast<std::ptrdiff_t>(lap), heard.end());
    EXPECT_TRUE(again == slice(offline, 16 * kTickFrames, again.size())) << "the second lap differs from the first";
}

TEST(PlaySession, AnEditPlaysOnAsTheNewVersionSoundsFromTheSwitch) {
    const SongDescription before = busySong(kTicks);
    const SongDescription after = editedSong();
    const std::vector<int16_t> offlineBefore = renderOffline(before);
    const std::vector<int16_t> offlineAfter = renderOffline(after);
    Rig rig(before);
    rig.session->streamer().pass();  // the ring fills from tick 0, from the cursor's lead on
    // Play 44 ticks, past the first changed tick (40), ten milliseconds at a time.
    int64_t cursor = 0;
    while (cursor < 44 * kTickFrames + TickStreamer::kCutLeadFrames) {
        rig.device->advance(441);
        cursor += 441;
        rig.session->streamer().pass();
    }
    rig.session->waitUntilIdle();
    const size_t mark = rig.device->written.size();
    const size_t locks = rig.device->lockStarts.size();
    rig.session->reload(versionOf(after));
    rig.settle();

    // The new version came in at a ring frame ahead of the cursor: the song frame there is the
    // ring counter less the lead the playback started with.
    ASSERT_GT(rig.device->lockStarts.size(), locks);
    const int start = rig.device->lockStarts[locks];
    int64_t counter = cursor + TickStreamer::kCutLeadFrames;
    while (counter % kRingFrames != start) ++counter;
    const int64_t switchFrame = counter - TickStreamer::kCutLeadFrames;
    EXPECT_GT(switchFrame, 44 * kTickFrames);
    const std::vector<int16_t> heard = rig.writtenSince(mark);
    ASSERT_GT(heard.size(), 2u * 8 * kTickFrames);
    EXPECT_TRUE(heard == slice(offlineAfter, switchFrame, heard.size()));
    EXPECT_FALSE(heard == slice(offlineBefore, switchFrame, heard.size())) << "the edit must be audible here";
}

TEST(PlaySession, ALoopPastTheEndOfAShortenedSongEndsWithIt) {
    PlayRange range;
    range.from = 64;
    range.loop = std::make_pair(64, kTicks);  // the last two bars
    Rig rig(busySong(kTicks), range);
    rig.session->toggleLoop();
    rig.settle();
    rig.session->reload(versionOf(busySong(80)));  // a bar shorter
    const PlaySession::Status status = rig.session->status();
    ASSERT_TRUE(status.loop.has_value());
    EXPECT_EQ(*status.loop, std::make_pair(64, 80));
    // Round and round the bar that is left, never on into silence.
    for (int frames = 0; frames < 5 * kDeviceFrameRate; frames += 882) {
        rig.settle();
        rig.device->advance(882);
        rig.session->streamer().pass();
        const PlaySession::Status now = rig.session->status();
        ASSERT_FALSE(now.ended) << frames;
        ASSERT_GE(now.tick, 64) << frames;
        ASSERT_LT(now.tick, 80) << frames;
    }
}
