// Live playback in whole ticks, for composing: the streaming thread renders the song tick by
// tick, exactly as a render does, into the sound device's ring, and takes over engines that
// songtool play prepares. Two slots take engines:
//   - the switch slot: an engine to play at once (a seek, a resume: the ring is written anew from
//     just after the play cursor, so the change is heard within a tenth of a second), or from
//     the first place ahead of the listener where the ring reaches a given song frame (an edited
//     song: the listener goes on without a jump and hears the new version from there);
//   - the loop slot: the engine for the next lap of a loop, standing at the loop's start. Rendering
//     holds at the loop's end until it is there, and takes it over seamlessly.
// A wrap into the next lap stays undoable while it is unheard: turning the loop off then goes on
// past its end, and a newer loop engine (an edited song) takes the lap over.
//
// The streaming thread neither allocates nor locks nor waits for another thread: engines and
// hand-overs travel through atomic pointers, and what it lets go waits in slots for the owner
// to free. The engines it plays render on its thread alone.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/audio_device.h"
#include "tools/songtool/play/ring_log.h"

class TickStreamer {
public:
    // What a seek leaves playing of the old material: about 93 ms.
    static constexpr int kCutLeadFrames = 4096;
    // How far ahead of the play cursor the ring is kept filled: just under its two seconds.
    static constexpr int kLeadFrames = kRingFrames - kCutLeadFrames;
    static constexpr int kMaxSlots = 256;
    static constexpr int kRetiredSlots = 16;  // freed every few milliseconds; a take needs two

    enum class Switch { Now, AtFrame };
    // What became of a hand-over, as it comes back through takeRetired.
    enum class Outcome {
        Taken,    // it plays; the engine that comes back is the one it replaced (or none)
        Refused,  // too late: its frame has been heard; its own engine comes back
        Dropped,  // a loop engine whose lap went unheard (the loop ended, or a newer one took over)
    };
    struct Retired {
        std::unique_ptr<Engine> engine;
        int tag = 0;
        Outcome outcome = Outcome::Taken;
        int64_t from = 0;  // Taken: the ring counter from which it plays (Position::counter)
    };

    // Plays `engine` (which must stand at a tick boundary) through `device`.
    TickStreamer(std::unique_ptr<AudioDevice> device, std::unique_ptr<Engine> engine);
    ~TickStreamer();  // stops the thread
    TickStreamer(const TickStreamer&) = delete;
    TickStreamer& operator=(const TickStreamer&) = delete;

    // Starts the device and the streaming thread (without it, the caller runs pass() itself);
    // false when the device cannot play.
    bool start(bool streamingThread = true);
    void stop();

    // Any thread but the streaming one; the callers take turns (songtool play holds its lock).
    // Puts an engine standing at a tick boundary into the switch slot; its first `skipFrames`
    // frames are dropped. Now: from just after the play cursor. AtFrame: from the place in lap
    // `lap` of the loop (Position::lap; without a loop there is one) where the ring holds, or the
    // playing engine reaches, the new engine's first frame, at or after the cut lead; refused
    // once that place has been heard or cannot come. False while the slot is taken. `tag` comes
    // back with what the hand-over lets go.
    bool handOver(std::unique_ptr<Engine> engine, Switch when, int skipFrames, int tag, int lap = 0);
    // Takes back a hand-over that the thread has not taken yet.
    std::unique_ptr<Engine> cancelHandOver();
    bool handOverPending() const { return pending_.load() != nullptr; }

    // The loop: from now on rendering holds at tick `end` until an engine for the next lap takes
    // over there (`start` is where that engine stands). clearLoop() lets rendering go on, and
    // undoes a wrap that has not been heard.
    void setLoop(int start, int end);
    void clearLoop();
    // The engine for the next lap, standing at the loop's start. `replacesLap`: it also takes
    // over a lap whose start has not been heard yet (a newer version of the song). False while
    // the slot is taken.
    bool armLoop(std::unique_ptr<Engine> engine, int tag, bool replacesLap);
    std::unique_ptr<Engine> disarmLoop();
    bool loopArmed() const { return loop_.load() != nullptr; }

    // An engine or hand-over the thread let go; false when there is none.
    bool takeRetired(Retired& retired);

    // Silence from just after the play cursor, and the position held, until resumed (resume by
    // handing over an engine at the held position).
    void pause() { pauseRequested_.store(true); }
    // Takes effect at the next tick.
    void setSendsMuted(int slot, bool muted);
    bool sendsMuted(int slot) const { return slot >= 0 && slot < kMaxSlots && muted_[slot].load() != 0; }

    // What the listener hears now, in song frames; ended once the last tick has been played.
    struct Position {
        int64_t songFrame = 0;
        bool paused = false;
        bool ended = false;
        int lap = 0;  // counts the loop's wraps: what an AtFrame hand-over names
        int64_t counter = 0;  // ring frames played so far
    };
    Position position() const;
    // Ticks that the playing engine has rendered: the ring holds everything up to there.
    int renderedTick() const { return renderedTick_.load(); }
    // Frames in the ring ahead of the play cursor, written and not yet heard.
    int64_t bufferedFrames() const { return writtenCounter_.load() - cursorCounter_.load(); }
    // Render time over audio time of everything rendered so far.
    double load() const;

    // One pass of the streaming loop (the thread's body; tests call it directly).
    void pass();

private:
    struct HandOver {
        std::unique_ptr<Engine> engine;
        Switch when = Switch::Now;
        int skipFrames = 0;
        int tag = 0;
        int lap = 0;
        bool replacesLap = false;
        Outcome outcome = Outcome::Taken;
        int64_t from = 0;
    };
    enum class Place { Found, NotYet, Never };
    // How an engine starts to play: a switch, a wrap at the loop's end (undoable while
    // unheard), or a lap that replaces one already in the ring.
    enum class Start { Switch, Wrap, Relap };

    void streamingThread();
    void cut();
    void rewriteFrom(int64_t counter);
    // A new stretch of material from the write position on.
    void recordStretch(int64_t songFrame, RingLog::State state, bool wrap = false);
    // The frame the write position is at (the tick being written, less what is left of it).
    int64_t nextFrame() const { return engine_->songFrame() - (tickFrames_ - tickOffset_); }
    Place placeOfFrame(int64_t songFrame, int lap, int64_t& counter) const;
    // The hand-over in `slot`, marked as being read: whoever takes it back waits for the mark
    // to go before freeing it (the streaming thread never waits). Null when the slot is empty.
    HandOver* inspect(std::atomic<HandOver*>& slot);
    void endInspection() { inspected_.store(nullptr); }
    std::unique_ptr<Engine> takeBack(std::atomic<HandOver*>& slot);
    int freeRetiredSlots() const;
    void retire(HandOver* handOver);
    void release(std::unique_ptr<Engine>& engine, int tag, Outcome outcome);
    void startPlaying(HandOver* handOver, int64_t from, Start start);
    void takeSwitch();
    void takeLoop();
    void settleWrap();
    void fillRing();
    bool nextTick();
    void writeFrames(const int16_t* samples, int frames);
    int loopStart() const { return static_cast<int>(loopRange_.load() >> 32); }
    int loopEnd() const { return static_cast<int>(loopRange_.load() & 0xFFFFFFFF); }
    bool looping() const;
    // Between ticks at the loop's end, waiting for the next lap's engine.
    bool holding() const;

    std::unique_ptr<AudioDevice> device_;
    std::unique_ptr<Engine> engine_;  // streaming thread only, once started
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};

    std::atomic<HandOver*> pending_{nullptr};
    std::atomic<HandOver*> loop_{nullptr};
    std::atomic<HandOver*> inspected_{nullptr};
    std::array<std::atomic<HandOver*>, kRetiredSlots> retired_{};
    std::atomic<bool> pauseRequested_{false};
    static constexpr int kNoLoop = INT32_MAX;  // start 0, an end past every song
    std::atomic<int64_t> loopRange_{kNoLoop};
    std::array<std::atomic<uint8_t>, kMaxSlots> muted_{};

    // Streaming thread only.
    std::vector<int16_t> tick_;   // the current tick's samples
    int tickFrames_ = 0;
    int tickOffset_ = 0;          // frames of it already written
    int writePosition_ = 0;       // ring frame
    int lastCursor_ = 0;
    int64_t written_ = 0;         // ring counter at the write position
    bool paused_ = false;
    bool ended_ = false;
    // The latest wrap: where its lap starts in the ring, the loop end it wrapped at, and the
    // engine that stood there (with its loop hand-over), to go on with if the wrap is undone.
    int64_t wrapCounter_ = -1;
    int wrapLoopEnd_ = 0;
    HandOver* beforeWrap_ = nullptr;

    std::atomic<int64_t> cursorCounter_{0};
    std::atomic<int64_t> writtenCounter_{0};
    std::atomic<int> renderedTick_{0};
    RingLog log_;
    std::atomic<int64_t> renderNanoseconds_{0};
    std::atomic<int64_t> renderedFrames_{0};
};
