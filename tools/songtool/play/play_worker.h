// songtool play's worker: a thread that prepares the engines the streamer takes over (for a seek,
// an edit, the next lap of a loop). Every engine is prepared the same way: the newest checkpoint
// at or before its tick, restored into a copy of the song's start engine, then whole ticks
// rendered up to that tick, so what is heard from it is what a render gives there. A prepared
// engine goes straight to its owner's deliver hook, which hands it to the streaming thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/checkpoint_store.h"
#include "tools/songtool/play/song_version.h"

struct EngineJob {
    enum class Kind { Seek, Edit, Loop };
    Kind kind = Kind::Seek;
    std::shared_ptr<const SongVersion> version;
    std::shared_ptr<CheckpointStore> store;
    int tick = 0;         // where the engine is to stand
    int skipFrames = 0;   // of that tick, before the first frame to be heard
    int endTick = 0;
    uint64_t serial = 0;  // the owner's, to tell a current job from a stale one
    int lap = 0;          // an edit's: the lap of the loop it takes over in
    bool replacesLap = false;
    std::unique_ptr<Engine> engine;  // in: one to render on from, if any; out: the prepared one
};

class PlayWorker {
public:
    struct Hooks {
        // False once the job is stale: its preparation stops. Called often, without locks.
        std::function<bool(const EngineJob&)> wanted;
        // The job is done: its engine stands at its tick, or is null when the job was dropped.
        std::function<void(EngineJob&)> deliver;
        // Every few milliseconds, and before each job: the owner's housekeeping.
        std::function<void()> tend;
    };

    // How often the worker tends when there is nothing to prepare.
    static constexpr int kTendMs = 4;

    explicit PlayWorker(Hooks hooks);
    ~PlayWorker();  // stops the thread
    PlayWorker(const PlayWorker&) = delete;
    PlayWorker& operator=(const PlayWorker&) = delete;

    // Queues a job; it replaces a queued job of its kind (only the latest wish counts).
    void post(EngineJob job);
    // Until nothing is queued or being prepared.
    void waitUntilIdle();
    void stop();

private:
    void run();
    std::unique_ptr<Engine> prepare(EngineJob& job);
    bool abandoned(const EngineJob& job) const;

    Hooks hooks_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<EngineJob> jobs_;
    bool busy_ = false;
    bool stop_ = false;
    bool urgentQueued_ = false;  // a seek or an edit waits: a loop's next lap can wait longer
    std::thread thread_;
};
