// The checkpoint pass renders whole ticks, as an offline render does, so a checkpoint holds
// exactly the state that the render has at its tick.
#include "engine/checkpoint_store.h"

#include <algorithm>

CheckpointStore::CheckpointStore(const Engine& start, int ticksApart, size_t budgetBytes, int renderThreads)
    : checkpoints_(ticksApart, budgetBytes), engine_(std::make_unique<Engine>(start)), renderThreads_(renderThreads) {
    engine_->setEndTick(engine_->tickCount());
    engine_->setRenderThreads(renderThreads_);
    checkpoints_.add(start.songPosition(), std::make_shared<const PlaybackState>(start.checkpoint()));
    reached_.store(start.songPosition());
    thread_ = std::thread(&CheckpointStore::pass, this);
}

CheckpointStore::~CheckpointStore() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true);
    }
    progress_.notify_all();
    thread_.join();
}

CheckpointStore::Checkpoint CheckpointStore::newestAtOrBefore(int tick) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const Checkpoint* newest = checkpoints_.newestAtOrBefore(tick);
    return newest != nullptr ? *newest : checkpoints_.oldest();
}

size_t CheckpointStore::count() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return checkpoints_.count();
}

void CheckpointStore::songChanged(const Engine& start, int firstChanged) {
    auto next = std::make_unique<Engine>(start);  // copied before the pass is kept waiting
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The first checkpoint (tick 0) is the same for every version of the song. The ones left
        // hold for the new song at once: waiters need not wait for the pass to take it up.
        checkpoints_.dropAfter(std::max(0, firstChanged));
        next_ = std::move(next);
        finished_.store(false);
        reached_.store(checkpoints_.newestTick());
    }
    progress_.notify_all();
}

void CheckpointStore::waitFor(int tick) const {
    std::unique_lock<std::mutex> lock(mutex_);
    progress_.wait(lock, [&] { return stop_.load() || finished_.load() || reached_.load() >= tick; });
}

bool CheckpointStore::waitFor(int tick, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return progress_.wait_for(lock, timeout, [&] { return stop_.load() || finished_.load() || reached_.load() >= tick; });
}

void CheckpointStore::pass() {
    std::vector<int16_t> scratch(2 * static_cast<size_t>(engine_->longestTick()));
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            progress_.wait(lock, [&] { return stop_.load() || next_ != nullptr || !finished_.load(); });
            if (stop_.load()) return;
            if (next_ != nullptr) {
                // Go on with the new song from the newest checkpoint that still holds.
                engine_ = std::move(next_);
                engine_->setEndTick(engine_->tickCount());
                engine_->setRenderThreads(renderThreads_);
                engine_->restore(*checkpoints_.newest().state);
                scratch.assign(2 * static_cast<size_t>(engine_->longestTick()), 0);
            }
        }
        if (engine_->renderTick(scratch.data()) == 0) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (next_ == nullptr) finished_.store(true);
            progress_.notify_all();
            continue;
        }
        const int position = engine_->songPosition();
        bool wanted;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            wanted = checkpoints_.wants(position);
        }
        // The copy is made outside the lock; it is kept only if the song did not change meanwhile.
        auto state = wanted ? std::make_shared<const PlaybackState>(engine_->checkpoint()) : nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (next_ != nullptr) continue;
            if (state != nullptr) checkpoints_.add(position, std::move(state));
            reached_.store(position);
        }
        progress_.notify_all();
    }
}
