// songtool play under keys, edits and mutes in any order, on the fake device: the streaming
// passes run here with the play cursor moved by hand, while the worker and the checkpoint pass
// run on their threads. Everything the cursor plays must be, stretch by stretch, the offline
// render of a version of the song, going on without a jump except where the listener asked for
// one; an edit must be heard once it has had time to come in; a loop must turn back at its end;
// the ring must never run dry; and the streaming pass must not allocate.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <vector>

#include "machines/qrb_monsta.h"
#include "support/fake_audio_device.h"
#include "support/play_checks.h"
#include "tools/songtool/language/decompile.h"
#include "tools/songtool/play/play_session.h"

// Allocations on the test's thread while a streaming pass runs (AddressSanitizer has its own
// operator new).
namespace {
thread_local bool countingAllocations = false;
std::atomic<int> passAllocations{0};
}  // namespace
#if !defined(__SANITIZE_ADDRESS__)
void* operator new(std::size_t size) {
    if (countingAllocations) ++passAllocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
constexpr bool kCountsAllocations = true;
#else
constexpr bool kCountsAllocations = false;
#endif

namespace {

constexpr int kMaxAdvance = 1200;  // frames the cursor moves between two passes, at most
constexpr int kTick = StressSong::kTickFrames;

// In four sections of two bars: the loop key loops one of them.
std::shared_ptr<SongVersion> versionOf(const SongDescription& song) {
    LoadedImage loaded;
    loaded.song = song;
    loaded.machineNames = defaultMachineNames(song);
    for (int first = 0; first < StressSong::kTicks; first += 32) loaded.sections.push_back({"part", first, 32});
    return std::make_shared<SongVersion>(std::move(loaded));
}

// The pad's notes from `fromTick` on, drawn anew.
SongDescription withNewPadNotes(const SongDescription& song, int fromTick, std::mt19937& random) {
    SongDescription edited = song;
    MachineBlock& pad = *edited.blocks[static_cast<size_t>(StressSong::kPad)];
    const int bytes = QrbMonsta::kGlobals + 1;
    const int notes[] = {0x35, 0x38, 0x3A, 0x41, 0x43, 0x45, 0x48};
    for (int t = fromTick; t < StressSong::kTicks; ++t) {
        if (t % 4 == 0) pad.rows[static_cast<size_t>(t) * bytes + QrbMonsta::kGlobals] = static_cast<uint8_t>(notes[random() % 7]);
    }
    return edited;
}

// The session on the fake device, with a log of what the listener did and when.
class PlayRig {
public:
    explicit PlayRig(unsigned seed) : random_(seed) {
        versions_.push_back(stressSong());
        auto fake = std::make_unique<FakeAudioDevice>();
        device_ = fake.get();
        device_->recordWrites = false;
        PlayRange range;
        range.to = StressSong::kTicks;
        session_ = std::make_unique<PlaySession>(versionOf(versions_[0]), std::move(fake), range);
        EXPECT_TRUE(session_->start(false));
        log({PlayEvent::Seek, 0});
    }

    // Frames that the cursor has played.
    int64_t played() const { return static_cast<int64_t>(device_->heard.size() / 2); }
    PlaySession& session() { return *session_; }

    // The cursor moves on by up to kMaxAdvance frames, and a streaming pass follows.
    void advance(int frames) {
        keepFed(frames);
        device_->advance(frames);
        pass();
    }
    void play(int64_t frames) {
        for (int64_t left = frames; left > 0; left -= kMaxAdvance) advance(static_cast<int>(std::min<int64_t>(left, kMaxAdvance)));
    }

    // The listener's actions, logged.
    void stepBars(int bars) {
        session_->stepBars(bars);
        logSeek();
    }
    void stepSections(int sections) {
        session_->stepSections(sections);
        logSeek();
    }
    void home() {
        session_->home();
        logSeek();
    }
    void togglePause() {
        const bool resuming = session_->status().paused;
        session_->togglePause();
        log({resuming ? PlayEvent::Resume : PlayEvent::Pause});
        if (resuming) logSeek();
    }
    void toggleLoop() {
        session_->toggleLoop();
        logSeek();
    }
    void mute(int bit) {
        session_->toggleMute(bit == 0 ? StressSong::kDrum : StressSong::kLead);
        mask_ ^= 1 << bit;
        log({PlayEvent::Mask, 0, mask_});
    }
    void edit(int fromTick) {
        versions_.push_back(withNewPadNotes(versions_.back(), fromTick, random_));
        session_->reload(versionOf(versions_.back()));
        log({PlayEvent::Edit, 0, 0, static_cast<int>(versions_.size()) - 1});
    }
    // Everything the worker owes is handed over (a refusal retried) and taken by the streamer.
    void settle() {
        for (int round = 0; round < 2; ++round) {
            session_->waitUntilIdle();
            pass();
        }
        log({PlayEvent::Settle});
    }

    // What was heard, checked; with the faults of the ring and of the streaming pass.
    HeardCheck check() const {
        EXPECT_EQ(device_->staleFrames, 0) << "the ring ran dry";
        EXPECT_EQ(starvedWaits_, 0) << "the streamer waited for an engine that did not come";
        if (kCountsAllocations) {
            EXPECT_EQ(passAllocations.load(), 0) << "the streaming pass allocated";
        }
        return checkHeard(device_->heard, events_, versions_);
    }

    std::mt19937& random() { return random_; }

private:
    void log(PlayEvent event) {
        event.at = played();
        events_.push_back(event);
        // A jump past the loop's end leaves it; the log follows what the session shows.
        const auto loop = session_->status().loop;
        if (loop != loop_) {
            PlayEvent change{loop ? PlayEvent::LoopOn : PlayEvent::LoopOff};
            if (loop) {
                change.loopFirst = loop->first;
                change.loopEnd = loop->second;
            }
            change.at = event.at;
            events_.push_back(change);
            loop_ = loop;
        }
    }
    // Where a seek will land, as the session shows it (any jump may land there).
    void logSeek() { log({PlayEvent::Seek, session_->status().songFrame}); }

    void pass() {
        countingAllocations = true;
        session_->streamer().pass();
        countingAllocations = false;
    }

    // The streamer is given the time that a real second gives it: what it waits for may come
    // before the cursor moves on. A ring that runs dry nonetheless is a fault.
    void keepFed(int frames) {
        for (int tries = 0; session_->streamer().bufferedFrames() < frames + 64; ++tries) {
            if (tries == 50) {
                ++starvedWaits_;
                return;
            }
            session_->waitUntilIdle();
            pass();
        }
    }

    std::mt19937 random_;
    std::vector<SongDescription> versions_;
    std::vector<PlayEvent> events_;
    FakeAudioDevice* device_ = nullptr;
    std::unique_ptr<PlaySession> session_;
    int mask_ = 0;
    std::optional<std::pair<int, int>> loop_;
    int starvedWaits_ = 0;
};

// One key, edit or mute now and then, in no particular order, and a settle now and then;
// most of all an edit and a mute just before a loop turns back.
void storm(PlayRig& rig) {
    std::mt19937& random = rig.random();
    if (random() % 20 == 0) rig.settle();
    if (random() % 50 != 0) return;
    const PlaySession::Status status = rig.session().status();
    if (status.paused && random() % 2 == 0) return rig.togglePause();
    if (status.loop) {
        const int64_t end = static_cast<int64_t>(status.loop->second) * kTick;
        if (status.songFrame < end && end - status.songFrame < kDeviceFrameRate / 2 && random() % 3 == 0) {
            rig.edit(static_cast<int>(random() % StressSong::kTicks));
            if (random() % 2 == 0) rig.mute(static_cast<int>(random() % 2));
            return;
        }
    }
    const unsigned roll = random() % 100;
    if (roll < 14) return rig.stepBars(random() % 2 == 0 ? -1 : 1 + static_cast<int>(random() % 2));
    if (roll < 18) return rig.stepSections(random() % 2 == 0 ? -1 : 1);
    if (roll < 20) return rig.home();
    if (roll < 28) return rig.togglePause();
    if (roll < 36) {
        if (status.loop && random() % 3 != 0) return;  // loops stay on for a while
        return rig.toggleLoop();
    }
    if (roll < 60) return rig.mute(static_cast<int>(random() % 2));
    rig.edit(static_cast<int>(random() % StressSong::kTicks));
}

}  // namespace

TEST(PlayStress, KeysEditsAndMutesInAnyOrderPlayExactlyWhatTheRendersHave) {
    for (const unsigned seed : {7u, 2024u}) {
        passAllocations = 0;
        PlayRig rig(seed);
        while (rig.played() < 40 * kDeviceFrameRate) {
            storm(rig);
            rig.advance(1 + static_cast<int>(rig.random()() % kMaxAdvance));
            if (rig.random()() % 8 == 0) rig.session().update();
        }
        const HeardCheck check = rig.check();
        EXPECT_EQ(check.fault, "") << "seed " << seed;
        // The storm reached every kind of hand-over.
        EXPECT_GT(check.edits, 0) << "seed " << seed;
        EXPECT_GT(check.jumps, 0) << "seed " << seed;
        EXPECT_GT(check.wraps, 0) << "seed " << seed;
    }
}

// A composer's report: with --loop over a section, a typo saved, then its fix, then a mute while
// the edit was being brought in, a moment before the loop's end; the status stuck at the loop's
// end while the device played the same two seconds over and over.
TEST(PlayStress, AnEditAndAMuteJustBeforeTheLoopTurnsBackKeepTheLoopGoing) {
    for (const int64_t beforeEnd : {int64_t{kTick}, int64_t{8000}, int64_t{2000}}) {
        passAllocations = 0;
        PlayRig rig(1);
        rig.stepSections(1);  // bars 3-4: ticks 32-64
        rig.settle();
        rig.toggleLoop();
        rig.settle();
        rig.play(64 * kTick - beforeEnd - rig.session().status().songFrame);
        rig.edit(40);  // a bar that has played in this lap
        rig.mute(0);
        rig.play(3 * 32 * kTick);
        rig.settle();
        const PlaySession::Status status = rig.session().status();
        EXPECT_FALSE(status.preparing) << beforeEnd;
        ASSERT_TRUE(status.loop.has_value());
        EXPECT_TRUE(32 <= status.tick && status.tick < 64) << status.tick;
        const HeardCheck check = rig.check();
        EXPECT_EQ(check.fault, "") << beforeEnd;
        EXPECT_GE(check.wraps, 3) << beforeEnd;
    }
}
