/*
 * Runs one background thread that turns posted jobs into engines, keeping at most one queued job
 * per kind so a newer wish replaces an older one. Each round it calls the tend hook, takes the
 * most urgent job, brings an engine to the job's tick from the newest checkpoint at or before it
 * (or from an engine handed in), and passes the result to the deliver hook. A job gives up when
 * the worker stops or the session no longer wants it; a loop job also gives up when a seek or edit
 * is queued.
 */
#include "tools/songtool/play/play_worker.h"

#include <algorithm>
#include <chrono>

namespace {

// Seeks first (the listener waits for them), then edits, then the next lap of a loop.
int urgency(EngineJob::Kind kind) {
    switch (kind) {
        case EngineJob::Kind::Seek: return 0;
        case EngineJob::Kind::Edit: return 1;
        case EngineJob::Kind::Loop: return 2;
    }
    return 2;
}

}  // namespace

PlayWorker::PlayWorker(Hooks hooks) : hooks_(std::move(hooks)), thread_(&PlayWorker::run, this) {}

PlayWorker::~PlayWorker() { stop(); }

void PlayWorker::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PlayWorker::post(EngineJob job) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Two seeks posted in quick succession leave only the second queued.
        std::erase_if(jobs_, [&job](const EngineJob& queued) { return queued.kind == job.kind; });
        jobs_.push_back(std::move(job));
        // Kept up to date here so abandoned() can stop a loop job as soon as a seek or edit waits.
        urgentQueued_ = std::any_of(jobs_.begin(), jobs_.end(), [](const EngineJob& j) { return j.kind != EngineJob::Kind::Loop; });
    }
    wake_.notify_all();
}

void PlayWorker::waitUntilIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return stop_ || (jobs_.empty() && !busy_); });
}

bool PlayWorker::abandoned(const EngineJob& job) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return stop_ || (job.kind == EngineJob::Kind::Loop && urgentQueued_) || !hooks_.wanted(job);
}

std::unique_ptr<Engine> PlayWorker::prepare(EngineJob& job) {
    const int tick = job.tick;
    std::unique_ptr<Engine> engine = std::move(job.engine);
    // An engine past the tick cannot go back, so the checkpoint is used instead.
    if (engine != nullptr && engine->songPosition() > tick) engine.reset();
    // Where the checkpoint pass has not been yet, it gets there as fast as this could.
    while (!job.store->waitFor(tick, std::chrono::milliseconds(10))) {
        if (engine != nullptr) break;  // rendering on from the engine at hand is no slower
        if (abandoned(job)) return nullptr;
    }
    const CheckpointStore::Checkpoint checkpoint = job.store->newestAtOrBefore(tick);
    // An engine at tick 40 with the newest checkpoint at 48 and target 50 is replaced by one
    // restored at 48.
    if (engine == nullptr || engine->songPosition() < checkpoint.tick) {
        engine = std::make_unique<Engine>(*job.version->start);
        engine->restore(*checkpoint.state);
    }
    engine->setEndTick(job.endTick);
    // The rendered audio is thrown away: only the engine's position matters.
    std::vector<int16_t> scratch(2 * static_cast<size_t>(engine->longestTick()));
    while (engine->songPosition() < tick && !engine->atEnd()) {
        if (abandoned(job)) return nullptr;
        engine->renderTick(scratch.data());
    }
    return engine;
}

void PlayWorker::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // With no jobs, it still wakes every kTendMs so tend keeps running.
        wake_.wait_for(lock, std::chrono::milliseconds(kTendMs), [this] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        busy_ = true;
        lock.unlock();
        // Called without this lock held, since tend takes the session's lock.
        hooks_.tend();
        lock.lock();
        if (jobs_.empty()) {
            busy_ = false;
            wake_.notify_all();
            continue;
        }
        auto next = std::min_element(jobs_.begin(), jobs_.end(), [](const EngineJob& a, const EngineJob& b) {
            return urgency(a.kind) < urgency(b.kind);
        });
        EngineJob job = std::move(*next);
        jobs_.erase(next);
        urgentQueued_ = std::any_of(jobs_.begin(), jobs_.end(), [](const EngineJob& j) { return j.kind != EngineJob::Kind::Loop; });
        lock.unlock();
        // A null engine still goes to deliver, which then clears a loop's preparing flag.
        job.engine = prepare(job);
        hooks_.deliver(job);
        lock.lock();
        // Cleared only after delivery, so waitUntilIdle returns once the engine has been handed
        // on.
        busy_ = false;
        wake_.notify_all();
    }
}
