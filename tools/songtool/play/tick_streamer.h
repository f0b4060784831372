// Live playback in whole ticks, for composing: the streaming thread renders the song tick by
// tick, exactly as a render does, into the sound device's ring, and takes over engines that the
// main thread prepares. An engine can take over at once (a seek, a resume: the ring is written
// anew from just after the play cursor, so the change is heard within a tenth of a second) or
// when the playing engine reaches a given tick (the end of a loop, an edited song), seamlessly.
//
// The streaming thread neither allocates nor locks: engines and hand-overs travel through atomic
// pointers, and what it lets go waits in a slot for the main thread to free.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/audio_device.h"

class TickStreamer {
public:
    // What a seek leaves playing of the old material: about 93 ms.
    static constexpr int kCutLeadFrames = 4096;
    // How far ahead of the play cursor the ring is kept filled: just under its two seconds.
    static constexpr int kLeadFrames = kRingFrames - kCutLeadFrames;
    static constexpr int kMaxSlots = 256;

    // Now: from just after the play cursor (a seek). AtTick: when the playing engine has
    // rendered exactly `atTick` ticks (the end of a loop). AtFrame: from where the new engine's
    // first frame stands in what the ring holds or is about to hold (an edited song: the
    // listener goes on without a jump, and hears the new version from there).
    enum class Switch { Now, AtTick, AtFrame };

    // Plays `engine` (which must stand at a tick boundary) through `device`.
    TickStreamer(std::unique_ptr<AudioDevice> device, std::unique_ptr<Engine> engine);
    ~TickStreamer();  // stops the thread
    TickStreamer(const TickStreamer&) = delete;
    TickStreamer& operator=(const TickStreamer&) = delete;

    // Starts the device and the streaming thread (without it, the caller runs pass() itself);
    // false when the device cannot play.
    bool start(bool streamingThread = true);
    void stop();

    // Main thread. Hands over an engine standing at a tick boundary; its first `skipFrames`
    // frames are dropped (Now and AtFrame). An engine that comes too late (AtTick: the playing
    // engine is past the tick; AtFrame: the frame is about to be heard) is refused. False while
    // an earlier hand-over is still pending.
    // `tag` comes back with what the hand-over lets go.
    bool handOver(std::unique_ptr<Engine> engine, Switch when, int atTick = 0, int skipFrames = 0, int tag = 0);
    // Takes back a pending hand-over that the thread has not taken yet.
    std::unique_ptr<Engine> cancelHandOver();
    bool handOverPending() const { return pending_.load() != nullptr; }
    // An engine the thread let go: the one a hand-over replaced, or the hand-over's own when
    // it was refused; with the hand-over's tag.
    std::unique_ptr<Engine> takeRetired(bool* refused = nullptr, int* tag = nullptr);

    // Silence from just after the play cursor, and the position held, until resumed (resume by
    // handing over an engine at the held position).
    void pause() { pauseRequested_.store(true); }
    // Rendering waits at this tick until an engine takes over there (the end of a loop): the
    // ring holds enough meanwhile. kNoHold: never waits.
    static constexpr int kNoHold = 1 << 30;
    void holdAt(int tick) { holdTick_.store(tick); }
    // Takes effect at the next tick.
    void setSendsMuted(int slot, bool muted);
    bool sendsMuted(int slot) const { return slot >= 0 && slot < kMaxSlots && muted_[slot].load() != 0; }

    // What the listener hears now, in song frames; ended once the last tick has been played.
    struct Position {
        int64_t songFrame = 0;
        bool paused = false;
        bool ended = false;
    };
    Position position() const;
    // Ticks that the playing engine has rendered: the ring holds everything up to there.
    int renderedTick() const { return renderedTick_.load(); }
    // Render time over audio time of everything rendered so far.
    double load() const;

    // One pass of the streaming loop (the thread's body; tests call it directly).
    void pass();

private:
    struct HandOver {
        std::unique_ptr<Engine> engine;
        Switch when = Switch::Now;
        int atTick = 0;
        int skipFrames = 0;
        int tag = 0;
        bool refused = false;
    };
    // A change of material at a point of the ring: from `counter` on, the ring holds song frames
    // from `songFrame` on (standing still when paused, or after the end).
    struct Jump {
        std::atomic<int64_t> counter{0};
        std::atomic<int64_t> songFrame{0};
        std::atomic<int> state{0};  // 0 playing, 1 paused, 2 ended
    };
    static constexpr int kJumps = 32;

    void streamingThread();
    void cut();
    void rewriteFrom(int64_t counter);
    void recordJump(int64_t songFrame, int state);
    bool counterOfFrame(int64_t songFrame, int64_t& counter) const;
    bool takeHandOver();
    void fillRing();
    bool nextTick();
    void writeFrames(const int16_t* samples, int frames);

    std::unique_ptr<AudioDevice> device_;
    std::unique_ptr<Engine> engine_;  // streaming thread only, once started
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};

    std::atomic<HandOver*> pending_{nullptr};
    std::atomic<HandOver*> retired_{nullptr};
    std::atomic<bool> pauseRequested_{false};
    std::atomic<int> holdTick_{kNoHold};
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

    std::atomic<int64_t> cursorCounter_{0};
    std::atomic<int> renderedTick_{0};
    std::array<Jump, kJumps> jumps_{};
    std::atomic<int64_t> jumpCount_{0};
    std::atomic<int64_t> renderNanoseconds_{0};
    std::atomic<int64_t> renderedFrames_{0};
};
