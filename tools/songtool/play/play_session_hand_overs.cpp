// The engines' way from the worker to the streaming thread and back: jobs posted for the current
// wishes, engines handed over under the session's lock only if their wish still stands, and
// what the streamer lets go taken back (a seek heard, an edit that came too late, a loop set
// after its end had passed), with the next lap of a loop kept coming.
#include "tools/songtool/play/play_session.h"

namespace {

constexpr uint64_t kTagSerials = 1u << 28;  // a tag carries the low bits of a serial and the kind

}  // namespace

int PlaySession::tagOf(EngineJob::Kind kind, uint64_t serial) {
    return static_cast<int>(((serial % kTagSerials) << 2) | static_cast<uint64_t>(kind));
}

void PlaySession::post(EngineJob::Kind kind, int tick, int skipFrames, std::unique_ptr<Engine> engine, int lap) {
    EngineJob job;
    job.kind = kind;
    job.version = version_;
    job.store = store_;
    job.tick = tick;
    job.skipFrames = skipFrames;
    job.endTick = endTick_;
    job.serial = kind == EngineJob::Kind::Loop ? loopSerial_.load() : serial_.load();
    job.engine = std::move(engine);
    job.lap = lap;
    if (kind == EngineJob::Kind::Loop) job.replacesLap = !loop_->armedAny || loop_->armedSound != soundSerial_.load();
    worker_->post(std::move(job));
}

bool PlaySession::wanted(const EngineJob& job) const {
    return job.serial == (job.kind == EngineJob::Kind::Loop ? loopSerial_.load() : serial_.load());
}

void PlaySession::deliver(EngineJob& job) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const bool current = wanted(job);
    if (job.kind == EngineJob::Kind::Loop && current && loop_) loop_->preparing = false;
    if (job.engine == nullptr || !current) return;
    const int tag = tagOf(job.kind, job.serial);
    switch (job.kind) {
        case EngineJob::Kind::Seek:
            if (transport_.state != State::Seeking) return;
            streamer_->cancelHandOver();
            transport_.handedOver = streamer_->handOver(std::move(job.engine), TickStreamer::Switch::Now, job.skipFrames, tag);
            return;
        case EngineJob::Kind::Edit: {
            if (transport_.state != State::BringingInEdit) return;
            streamer_->cancelHandOver();
            const int64_t frame = job.engine->songFrame();
            if (streamer_->handOver(std::move(job.engine), TickStreamer::Switch::AtFrame, 0, tag, job.lap)) {
                Transport playing = Transport::playing();
                playing.changedTick = transport_.changedTick;  // for a retry, should it come too late
                playing.editSwitch = EditSwitch{frame, job.lap};
                enter(playing);
            }
            return;
        }
        case EngineJob::Kind::Loop:
            if (!loop_) return;
            streamer_->disarmLoop();  // one of an older version, if the streamer has not taken it
            if (streamer_->armLoop(std::move(job.engine), tag, job.replacesLap)) {
                loop_->armedAny = true;
                loop_->armedSound = soundSerial_.load();
            }
            return;
    }
}

bool PlaySession::tendLocked() {
    bool changed = false;
    bool seekTaken = false;
    TickStreamer::Retired retired;
    while (streamer_->takeRetired(retired)) {
        changed = true;
        const auto kind = static_cast<EngineJob::Kind>(retired.tag & 3);
        const uint64_t serial = static_cast<uint64_t>(retired.tag) >> 2;
        const bool current = serial == (kind == EngineJob::Kind::Loop ? loopSerial_.load() : serial_.load()) % kTagSerials;
        if (!current) continue;
        if (retired.outcome == TickStreamer::Outcome::Taken && kind == EngineJob::Kind::Seek &&
            transport_.state == State::Seeking) {
            seekAhead_ = SeekAhead{transport_.frame, retired.from};
            enter(Transport::playing());
            seekTaken = true;
        } else if (retired.outcome == TickStreamer::Outcome::Taken && kind == EngineJob::Kind::Edit) {
            editSwitch_ = transport_.editSwitch;
        } else if (retired.outcome == TickStreamer::Outcome::Refused && kind == EngineJob::Kind::Edit &&
                   transport_.state == State::Playing) {
            // Too late for where the listener is now: render on and try a little further ahead.
            enter(Transport::bringingIn(transport_.changedTick), std::move(retired.engine));
        } else if (retired.outcome == TickStreamer::Outcome::Refused && kind == EngineJob::Kind::Loop && loop_) {
            // The loop was set after the listener had passed its end: start it over now.
            seekLocked(version_->tempo.tickStartFrame(loop_->first));
        }
    }
    // A seek taken is heard from its counter on.
    if (seekAhead_ && streamer_->position().counter >= seekAhead_->from) seekAhead_.reset();
    // Once everything ahead of the listener is of the current version, an edit can again wait
    // for the first tick it changes.
    if (parted_ && transport_.state == State::Playing && !streamer_->handOverPending() && everythingCurrent(seekTaken)) {
        parted_.reset();
        editSwitch_.reset();
    }
    // The next lap of the loop, in the version playing now.
    if (loop_ && !loop_->preparing) {
        const bool armedCurrent = loop_->armedAny && loop_->armedSound == soundSerial_.load();
        if (!streamer_->loopArmed() || !armedCurrent) {
            loop_->preparing = true;
            post(EngineJob::Kind::Loop, loop_->first, 0);
            changed = true;
        }
    }
    return changed;
}

bool PlaySession::everythingCurrent(bool seekTaken) const {
    // The lap engine too, when there is a loop.
    if (loop_ && (!loop_->armedAny || loop_->armedSound != soundSerial_.load())) return false;
    if (seekTaken) return true;
    if (!editSwitch_) return false;
    const TickStreamer::Position listener = streamer_->position();
    return listener.lap > editSwitch_->lap || (listener.lap == editSwitch_->lap && listener.songFrame >= editSwitch_->frame);
}

void PlaySession::update() {
    const std::lock_guard<std::mutex> lock(mutex_);
    tendLocked();
}

void PlaySession::waitUntilIdle() {
    for (;;) {
        worker_->waitUntilIdle();
        const std::lock_guard<std::mutex> lock(mutex_);
        const bool working = tendLocked() || (loop_ && loop_->preparing) || transport_.state == State::BringingInEdit ||
                             (transport_.state == State::Seeking && !transport_.handedOver);
        if (!working) return;
    }
}

