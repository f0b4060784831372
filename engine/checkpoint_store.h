// Checkpoints of a song: a thread of its own renders the song from its start at full speed and
// keeps the whole playing state at chosen ticks (bar starts), so that playback can start at any
// bar by restoring the newest checkpoint before it and rendering the few ticks after it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/checkpoints.h"
#include "engine/engine.h"

class CheckpointStore {
public:
    using Checkpoint = Checkpoints::Checkpoint;

    // Starts the pass over the song of `start` (an engine at tick 0, copied) on a thread of
    // its own, keeping a checkpoint every `ticksApart` ticks within `budgetBytes`
    // (Checkpoints). The pass renders with `renderThreads` threads (Engine::setRenderThreads).
    CheckpointStore(const Engine& start, int ticksApart, size_t budgetBytes, int renderThreads = 1);
    ~CheckpointStore();  // stops the pass
    CheckpointStore(const CheckpointStore&) = delete;
    CheckpointStore& operator=(const CheckpointStore&) = delete;

    // The newest checkpoint at or before `tick`.
    Checkpoint newestAtOrBefore(int tick) const;
    // Ticks that the pass has rendered so far.
    int reached() const { return reached_.load(); }
    bool finished() const { return finished_.load(); }
    size_t count() const;

    // The song changed from `firstChanged` on, with the same machines and graph: checkpoints
    // after it are dropped, and the pass goes on from the newest one left with the new song
    // of `start` (an engine of the new song at tick 0).
    void songChanged(const Engine& start, int firstChanged);

    // Blocks until the pass has rendered `tick` ticks or has finished.
    void waitFor(int tick) const;
    // The same for at most `timeout`; true once the pass is there.
    bool waitFor(int tick, std::chrono::milliseconds timeout) const;

private:
    void pass();

    mutable std::mutex mutex_;
    mutable std::condition_variable progress_;
    Checkpoints checkpoints_;              // guarded by mutex_
    std::unique_ptr<Engine> next_;         // a new song to go on with, guarded by mutex_
    std::unique_ptr<Engine> engine_;       // the pass's own, its thread only
    std::atomic<int> reached_{0};
    std::atomic<bool> finished_{false};
    std::atomic<bool> stop_{false};
    const int renderThreads_;
    std::thread thread_;
};
