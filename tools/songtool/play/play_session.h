// songtool play's engine room: the song versions, the checkpoints, the streamer and the worker
// that prepares engines for seeks, loops and edits. The main thread calls the actions, update()
// and status(); the worker hands its engines to the streamer itself. Nothing here touches the
// terminal.
//
// The transport is in one of four states, each with the data it needs:
//   Playing         the streamer plays the current version; nothing is on its way (a seek it
//                   has taken may still be ahead of the listener: the display shows its frame)
//   Seeking         an engine for `frame` is on its way (the display shows `frame`)
//   BringingInEdit  an engine of an edited version is being prepared to take over ahead of the
//                   listener (`changedTick`: where the versions part)
//   Paused          silent, standing at `frame` (or where the streamer stood still)
// Every change of state happens under one lock, in enter().
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/checkpoint_store.h"
#include "tools/songtool/play/machine_mutes.h"
#include "tools/songtool/play/play_worker.h"
#include "tools/songtool/play/song_version.h"
#include "tools/songtool/play/tick_streamer.h"

struct PlayRange {
    int from = 0;                  // first tick
    int to = 0;                    // tick after the last (the song's end by default)
    std::optional<std::pair<int, int>> loop;  // --loop FROM:TO
};

class PlaySession {
public:
    PlaySession(std::shared_ptr<SongVersion> version, std::unique_ptr<AudioDevice> device, const PlayRange& range);
    ~PlaySession();
    PlaySession(const PlaySession&) = delete;
    PlaySession& operator=(const PlaySession&) = delete;

    // Starts playing at range.from; false when the device cannot play. Without the streaming
    // thread, the caller runs streamer().pass() itself (tests).
    bool start(bool streamingThread = true);

    // The listener's actions.
    void togglePause();
    void stepBars(int bars);
    void stepSections(int sections);
    void home();
    void toggleLoop();
    // Any machine but the Master, by slot: false (and nothing changes) for slot 0 or a slot the
    // song does not have.
    bool toggleMute(int slot);
    bool toggleSolo(int slot);
    // An edited song: goes on exactly as the new version sounds from where the listener is.
    // Mutes and solos keep to their machines' names.
    void reload(std::shared_ptr<SongVersion> next);

    // Frees what the streamer let go and keeps the loop's next lap coming; the worker does the
    // same every few milliseconds, and the main thread may at every refresh.
    void update();

    struct Status {
        int64_t songFrame = 0;
        int tick = 0;
        BarPosition bar;
        std::string section;
        bool paused = false;
        bool ended = false;
        std::optional<std::pair<int, int>> loop;
        double load = 0.0;
        std::vector<std::string> muted, soloed;  // machine names
        bool preparing = false;                   // an edit is being brought in
    };
    Status status() const;
    // Ended without a loop: the last tick has been heard.
    bool finished() const;
    // The version playing now; main thread (reload replaces it).
    const SongVersion& version() const { return *version_; }

    // For tests and benchmarks.
    TickStreamer& streamer() { return *streamer_; }
    const CheckpointStore& checkpoints() const { return *store_; }
    // Until the worker has nothing left to do and the loop's next lap is in place.
    void waitUntilIdle();

private:
    enum class State { Playing, Seeking, BringingInEdit, Paused };
    // Where an edited engine takes over: a song frame in a lap of the loop.
    struct EditSwitch {
        int64_t frame = 0;
        int lap = 0;
    };
    struct Transport {
        State state = State::Playing;
        int64_t frame = 0;        // Seeking: where playback will stand; Paused: where it stands
        bool atStreamer = false;  // Paused: where the streamer stood still instead
        bool handedOver = false;  // Seeking: the engine is with the streamer
        // BringingInEdit, and Playing after it (for a retry, should the engine come too late):
        // where what may be heard parts from the new version, and where the engine takes over.
        int changedTick = 0;
        std::optional<EditSwitch> editSwitch;

        static Transport playing() { return {}; }
        static Transport seeking(int64_t frame) { return with(State::Seeking, frame); }
        static Transport paused(int64_t frame, bool atStreamer = false) {
            Transport paused = with(State::Paused, frame);
            paused.atStreamer = atStreamer;
            return paused;
        }
        static Transport bringingIn(int changedTick) {
            Transport edit = with(State::BringingInEdit, 0);
            edit.changedTick = changedTick;
            return edit;
        }

    private:
        static Transport with(State state, int64_t frame) {
            Transport transport;
            transport.state = state;
            transport.frame = frame;
            return transport;
        }
    };
    struct Loop {
        int first = 0;
        int end = 0;
        bool preparing = false;          // the worker makes the next lap's engine
        uint64_t armedSound = 0;         // the sound serial of the last lap engine handed over
        bool armedAny = false;
    };

    void enter(const Transport& next, std::unique_ptr<Engine> base = nullptr);
    void seekLocked(int64_t frame);
    void settleSeekLocked();
    void endLoopLocked();
    int64_t listenerFrame() const;
    void applySends();
    // Takes what the streamer let go and keeps the loop's next lap coming; true if it did
    // anything.
    bool tendLocked();
    // True once nothing ahead of the listener or waiting in the streamer is of an older
    // version (`seekTaken`: a seek's engine has just been taken).
    bool everythingCurrent(bool seekTaken) const;
    void deliver(EngineJob& job);
    bool wanted(const EngineJob& job) const;
    void post(EngineJob::Kind kind, int tick, int skipFrames, std::unique_ptr<Engine> engine = nullptr, int lap = 0);
    static int tagOf(EngineJob::Kind kind, uint64_t serial);

    mutable std::mutex mutex_;  // everything below; the worker delivers under it too
    std::shared_ptr<SongVersion> version_;
    std::shared_ptr<CheckpointStore> store_;
    std::unique_ptr<TickStreamer> streamer_;
    int endTick_ = 0;
    std::optional<std::pair<int, int>> loopRange_;  // --loop
    Transport transport_;
    std::optional<Loop> loop_;
    // The first tick at which something that may still be heard differs from the current
    // version (edits that have not all come in yet); none when everything is current.
    std::optional<int> parted_;
    std::optional<EditSwitch> editSwitch_;  // the last edit engine the streamer took
    // A seek the streamer has taken and the listener will hear from ring counter `from` on: until
    // then the display, and an edit's lead, count from its frame.
    struct SeekAhead {
        int64_t frame = 0;
        int64_t from = 0;
    };
    std::optional<SeekAhead> seekAhead_;
    MachineMutes mutes_;
    // Seeks, pauses and edits make the jobs before them stale; loops and audible edits make the
    // lap engines before them stale.
    std::atomic<uint64_t> serial_{0};
    std::atomic<uint64_t> loopSerial_{0};
    std::atomic<uint64_t> soundSerial_{0};
    std::unique_ptr<PlayWorker> worker_;  // last: it calls back into the session
};
