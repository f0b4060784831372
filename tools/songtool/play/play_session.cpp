// Every engine that reaches the streamer comes from the worker, prepared from a checkpoint, so
// what is heard after a seek, a loop or an edit is what a render gives there. The worker hands
// its engines to the streamer under the session's lock, so a seek, a pause or an edit that came
// meanwhile is never overtaken by an engine made for an earlier wish.
#include "tools/songtool/play/play_session.h"

#include <algorithm>
#include <climits>

#include "song/song_diff.h"
#include "tools/songtool/commands.h"

namespace {

// 0.35 s: an edit takes over this far ahead of what the listener hears, room enough for the
// worker to prepare it and for the streamer to find its place.
constexpr int64_t kEditLeadFrames = 15435;
// A checkpoint at every bar, or every few bars where the song's state is too large for all of
// them to fit.
constexpr size_t kCheckpointBudget = size_t{1} << 30;
constexpr uint64_t kTagSerials = 1u << 28;  // a tag carries the low bits of a serial and the kind

std::vector<std::string> namesOf(const std::vector<bool>& flags, const SongVersion& version) {
    std::vector<std::string> names;
    for (size_t slot = 0; slot < flags.size(); ++slot) {
        if (flags[slot]) names.push_back(version.nameOf(static_cast<int>(slot)));
    }
    return names;
}

// The same names, as flags per slot of another version (names it lacks are let go).
std::vector<bool> flagsOf(const std::vector<std::string>& names, const SongVersion& version) {
    std::vector<bool> flags(static_cast<size_t>(version.loaded.song.machineCount()), false);
    for (const std::string& name : names) {
        const auto& all = version.loaded.machineNames;
        const auto it = std::find(all.begin(), all.end(), name);
        if (it != all.end() && it != all.begin()) flags[static_cast<size_t>(it - all.begin())] = true;
    }
    return flags;
}

std::shared_ptr<CheckpointStore> storeFor(const SongVersion& version) {
    return std::make_shared<CheckpointStore>(*version.start, static_cast<int>(version.tempo.ticksPerBar()), kCheckpointBudget);
}

}  // namespace

PlaySession::PlaySession(std::shared_ptr<SongVersion> version, std::unique_ptr<AudioDevice> device,
                         const PlayRange& range)
    : version_(std::move(version)), store_(storeFor(*version_)), endTick_(range.to), loopRange_(range.loop) {
    auto first = std::make_unique<Engine>(*version_->start);
    first->setEndTick(endTick_);
    streamer_ = std::make_unique<TickStreamer>(std::move(device), std::move(first));
    muted_.assign(static_cast<size_t>(version_->loaded.song.machineCount()), false);
    soloed_ = muted_;
    transport_.frame = version_->tempo.tickStartFrame(range.from);
    worker_ = std::make_unique<PlayWorker>(PlayWorker::Hooks{
        [this](const EngineJob& job) { return wanted(job); },
        [this](EngineJob& job) { deliver(job); },
        [this] { update(); },
    });
}

PlaySession::~PlaySession() {
    worker_->stop();
    streamer_->stop();
}

bool PlaySession::start(bool streamingThread) {
    // Silent until the engine for the first tick is ready (at once from the start).
    const int64_t from = transport_.frame;
    if (from > 0) streamer_->pause();
    if (!streamer_->start(streamingThread)) return false;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (from > 0) seekLocked(from);
    return true;
}

int PlaySession::tagOf(EngineJob::Kind kind, uint64_t serial) {
    return static_cast<int>(((serial % kTagSerials) << 2) | static_cast<uint64_t>(kind));
}

// ---- the transport ----

void PlaySession::enter(const Transport& next, std::unique_ptr<Engine> base) {
    const State was = transport_.state;
    transport_ = next;
    if (next.state == State::Playing) return;
    // Whatever was on its way was for an earlier wish.
    ++serial_;
    streamer_->cancelHandOver();
    switch (next.state) {
        case State::Playing:
            return;
        case State::Seeking: {
            const TempoMap& tempo = version_->tempo;
            const int tick = static_cast<int>(tempo.tickAtFrame(next.frame));
            post(EngineJob::Kind::Seek, tick, static_cast<int>(next.frame - tempo.tickStartFrame(tick)));
            return;
        }
        case State::BringingInEdit: {
            const EditTarget target = editTarget(next.changedTick);
            if (target.tick >= endTick_) {
                transport_.state = State::Playing;  // the song ends before the edit could be heard
                return;
            }
            post(EngineJob::Kind::Edit, target.tick, 0, std::move(base), target.lap);
            return;
        }
        case State::Paused:
            if (was != State::Paused) streamer_->pause();
            return;
    }
}

void PlaySession::seekLocked(int64_t frame) {
    const TempoMap& tempo = version_->tempo;
    frame = std::clamp<int64_t>(frame, 0, tempo.tickStartFrame(std::max(0, endTick_ - 1)));
    // A jump past the loop's end leaves the loop.
    if (loop_ && tempo.tickAtFrame(frame) >= loop_->end) endLoopLocked();
    if (transport_.state == State::Paused) {
        enter(Transport::paused(frame));
    } else {
        enter(Transport::seeking(frame));
    }
}

void PlaySession::settleSeekLocked() {
    // An engine with the streamer may have been taken already: then the seek is over.
    if (transport_.state != State::Seeking || !transport_.handedOver) return;
    if (transport_.heardFrom < 0 && streamer_->cancelHandOver() != nullptr) {
        transport_.handedOver = false;
        return;
    }
    enter(Transport::playing());
}

int64_t PlaySession::listenerFrame() const {
    switch (transport_.state) {
        case State::Seeking: return transport_.frame;
        case State::Paused:
            if (!transport_.atStreamer) return transport_.frame;
            break;
        default: break;
    }
    return streamer_->position().songFrame;
}

PlaySession::EditTarget PlaySession::editTarget(int changedTick) const {
    // Where the listener will be a moment from now, going round the loop if there is one.
    const TempoMap& tempo = version_->tempo;
    const TickStreamer::Position listener = streamer_->position();
    const int here = static_cast<int>(tempo.tickAtFrame(listener.songFrame));
    const bool inLoop = loop_ && loop_->first <= here && here < loop_->end;
    int64_t ahead = listener.songFrame + kEditLeadFrames;
    EditTarget target{0, listener.lap};
    if (inLoop) {
        const int64_t start = tempo.tickStartFrame(loop_->first), end = tempo.tickStartFrame(loop_->end);
        if (ahead >= end && end > start) {
            ahead = start + (ahead - end) % (end - start);
            ++target.lap;
        }
    }
    target.tick = static_cast<int>(tempo.tickAtFrame(ahead));
    if (tempo.tickStartFrame(target.tick) < ahead) ++target.tick;
    if (inLoop && target.tick >= loop_->end) {
        target.tick = loop_->first;
        target.lap = listener.lap + 1;
    }
    // Until the versions part they sound the same: an edit further on waits for its first
    // tick, and starts from a checkpoint right there.
    if (changedTick >= target.tick && (!inLoop || changedTick < loop_->end)) target.tick = changedTick;
    return target;
}

void PlaySession::togglePause() {
    const std::lock_guard<std::mutex> lock(mutex_);
    settleSeekLocked();
    switch (transport_.state) {
        case State::Paused: {
            // Where the streamer stood still, once it has: the frame the listener heard last.
            int64_t frame = transport_.frame;
            if (transport_.atStreamer) frame = streamer_->position().songFrame;
            enter(Transport::seeking(frame));
            return;
        }
        case State::Seeking:
            enter(Transport::paused(transport_.frame));
            return;
        default:
            enter(Transport::paused(streamer_->position().songFrame, true));
            return;
    }
}

void PlaySession::stepBars(int bars) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const TempoMap& tempo = version_->tempo;
    const BarPosition now = tempo.barOfTick(tempo.tickAtFrame(listenerFrame()));
    const int64_t bar = std::max<int64_t>(1, now.bar + bars);
    seekLocked(tempo.tickStartFrame(std::min<int64_t>(tempo.tickOfBar({bar, 1, 1}), std::max(0, endTick_ - 1))));
}

void PlaySession::stepSections(int sections) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const int tick = static_cast<int>(version_->tempo.tickAtFrame(listenerFrame()));
    const int count = static_cast<int>(version_->sections.size());
    const int index = std::clamp(version_->sectionAt(tick) + sections, 0, count - 1);
    seekLocked(version_->tempo.tickStartFrame(version_->sections[static_cast<size_t>(index)].startTick));
}

void PlaySession::home() {
    const std::lock_guard<std::mutex> lock(mutex_);
    seekLocked(0);
}

// ---- the loop ----

void PlaySession::toggleLoop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (loop_) {
        endLoopLocked();
        return;
    }
    const int tick = static_cast<int>(version_->tempo.tickAtFrame(listenerFrame()));
    std::pair<int, int> range;
    if (loopRange_) {
        range = *loopRange_;
    } else {
        const SectionSpan& section = version_->sections[static_cast<size_t>(version_->sectionAt(tick))];
        range = {static_cast<int>(section.startTick), static_cast<int>(section.startTick + section.ticks)};
    }
    range.second = std::min(range.second, endTick_);
    if (range.second <= range.first) return;
    loop_ = Loop{range.first, range.second};
    ++loopSerial_;
    streamer_->setLoop(range.first, range.second);
    if (tick < range.first || tick >= range.second) seekLocked(version_->tempo.tickStartFrame(range.first));
    tendLocked();
}

void PlaySession::endLoopLocked() {
    loop_.reset();
    ++loopSerial_;
    streamer_->clearLoop();
    streamer_->disarmLoop();
}

// ---- mutes and solos ----

bool PlaySession::toggleMute(int slot) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (slot <= 0 || slot >= static_cast<int>(muted_.size())) return false;
    muted_[static_cast<size_t>(slot)] = !muted_[static_cast<size_t>(slot)];
    applySends();
    return true;
}

bool PlaySession::toggleSolo(int slot) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (slot <= 0 || slot >= static_cast<int>(soloed_.size())) return false;
    soloed_[static_cast<size_t>(slot)] = !soloed_[static_cast<size_t>(slot)];
    applySends();
    return true;
}

void PlaySession::applySends() {
    std::vector<int> mute, solo;
    for (size_t slot = 0; slot < muted_.size(); ++slot) {
        if (muted_[slot]) mute.push_back(static_cast<int>(slot));
        if (soloed_[slot]) solo.push_back(static_cast<int>(slot));
    }
    const std::vector<int> silent = stemMutedSlots(version_->loaded.song, mute, solo);
    for (int slot = 0; slot < TickStreamer::kMaxSlots; ++slot) {
        streamer_->setSendsMuted(slot, std::find(silent.begin(), silent.end(), slot) != silent.end());
    }
}

// ---- edits ----

void PlaySession::reload(std::shared_ptr<SongVersion> next) {
    const std::lock_guard<std::mutex> lock(mutex_);
    tendLocked();
    settleSeekLocked();
    const SongDescription& before = version_->loaded.song;
    const SongDescription& after = next->loaded.song;
    if (endTick_ == before.tickCount) endTick_ = after.tickCount;
    endTick_ = std::min(endTick_, after.tickCount);
    if (!sameGraph(before, after)) {
        // Another graph: a new pass from the start, and playback from the bar it was in.
        const int tick = version_->barStart(static_cast<int>(version_->tempo.tickAtFrame(listenerFrame())));
        const std::vector<std::string> mutedNames = namesOf(muted_, *version_), soloedNames = namesOf(soloed_, *version_);
        version_ = std::move(next);
        store_ = storeFor(*version_);
        muted_ = flagsOf(mutedNames, *version_);
        soloed_ = flagsOf(soloedNames, *version_);
        applySends();
        ++soundSerial_;
        if (loop_) {
            // The old lap engine has the old graph: a new one comes.
            streamer_->disarmLoop();
            *loop_ = Loop{loop_->first, std::min(loop_->end, endTick_)};
            ++loopSerial_;
        }
        seekLocked(version_->tempo.tickStartFrame(std::min(tick, std::max(0, endTick_ - 1))));
        return;
    }
    const std::optional<int> changed = firstChangedTick(before, after);
    version_ = std::move(next);
    if (!changed) return;
    store_->songChanged(*version_->start, *changed);
    // What may still be heard can be older than the version before this one.
    parted_ = parted_ ? std::min(*parted_, *changed) : *changed;
    ++soundSerial_;
    if (loop_) {
        loop_->preparing = false;
        ++loopSerial_;
    }
    switch (transport_.state) {
        case State::Paused:
            break;  // resuming prepares the new version
        case State::Seeking:
            enter(Transport::seeking(transport_.frame));
            break;
        case State::Playing:
        case State::BringingInEdit:
            enter(Transport::bringingIn(*parted_));
            break;
    }
    tendLocked();
}

// ---- the worker's side ----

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
            transport_.heardFrom = retired.from;  // the display keeps to the target until then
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
    // A seek is over once the listener hears what it brought.
    if (transport_.state == State::Seeking && transport_.heardFrom >= 0 &&
        streamer_->position().counter >= transport_.heardFrom) {
        enter(Transport::playing());
        seekTaken = true;
    }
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

// ---- what the display shows ----

PlaySession::Status PlaySession::status() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    Status status;
    const TickStreamer::Position position = streamer_->position();
    status.songFrame = listenerFrame();
    status.paused = transport_.state == State::Paused;
    status.ended = position.ended;
    const TempoMap& tempo = version_->tempo;
    status.tick = static_cast<int>(std::min<int64_t>(tempo.tickAtFrame(status.songFrame), tempo.tickCount()));
    status.bar = tempo.barOfTick(status.tick);
    status.section = version_->sections[static_cast<size_t>(version_->sectionAt(status.tick))].name;
    if (loop_) status.loop = std::make_pair(loop_->first, loop_->end);
    status.load = streamer_->load();
    status.muted = namesOf(muted_, *version_);
    status.soloed = namesOf(soloed_, *version_);
    status.preparing = transport_.state == State::BringingInEdit;
    return status;
}

bool PlaySession::finished() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return !loop_ && transport_.state == State::Playing && !streamer_->handOverPending() && streamer_->position().ended;
}
