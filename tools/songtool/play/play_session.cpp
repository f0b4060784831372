// Every engine that reaches the streamer comes from the worker, prepared from a checkpoint, so
// what is heard after a seek, a loop or an edit is what a render gives there. The worker hands
// its engines to the streamer under the session's lock, so a seek, a pause or an edit that came
// meanwhile is never overtaken by an engine made for an earlier wish.
#include "tools/songtool/play/play_session.h"

#include <algorithm>
#include <climits>

#include "platform/render_threads.h"
#include "song/song_diff.h"
#include "tools/songtool/play/edit_target.h"
#include "tools/songtool/commands.h"

namespace {

// 0.35 s: an edit takes over this far ahead of what the listener hears, room enough for the
// worker to prepare it and for the streamer to find its place.
constexpr int64_t kEditLeadFrames = 15435;
// A checkpoint at every bar, or every few bars where the song's state is too large for all of
// them to fit.
constexpr size_t kCheckpointBudget = size_t{1} << 30;

// The pass renders on as many threads as an offline render: the sooner it is through, the
// sooner a seek or an edit far from the listener is ready.
std::shared_ptr<CheckpointStore> storeFor(const SongVersion& version) {
    return std::make_shared<CheckpointStore>(*version.start, static_cast<int>(version.tempo.ticksPerBar()), kCheckpointBudget,
                                             offlineRenderThreads());
}

}  // namespace

PlaySession::PlaySession(std::shared_ptr<SongVersion> version, std::unique_ptr<AudioDevice> device,
                         const PlayRange& range)
    : version_(std::move(version)), store_(storeFor(*version_)), endTick_(range.to), loopRange_(range.loop), mutes_(*version_) {
    auto first = std::make_unique<Engine>(*version_->start);
    first->setEndTick(endTick_);
    streamer_ = std::make_unique<TickStreamer>(std::move(device), std::move(first));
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

// ---- the transport ----

void PlaySession::enter(const Transport& next, std::unique_ptr<Engine> base) {
    const State was = transport_.state;
    transport_ = next;
    if (next.state == State::Playing) return;
    // Whatever was on its way was for an earlier wish.
    ++serial_;
    if (next.state != State::BringingInEdit) seekAhead_.reset();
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
            const TickStreamer::Position listener = streamer_->position();
            std::optional<std::pair<int, int>> loop;
            if (loop_) loop = std::make_pair(loop_->first, loop_->end);
            const EditTarget target = editTarget(version_->tempo, seekAhead_ ? seekAhead_->frame : listener.songFrame,
                                                 listener.lap, loop, next.changedTick, kEditLeadFrames);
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
    if (streamer_->cancelHandOver() != nullptr) {
        transport_.handedOver = false;
        return;
    }
    seekAhead_ = SeekAhead{transport_.frame, streamer_->position().counter + TickStreamer::kCutLeadFrames};
    enter(Transport::playing());
}

int64_t PlaySession::listenerFrame() const {
    switch (transport_.state) {
        case State::Seeking: return transport_.frame;
        case State::Paused:
            if (!transport_.atStreamer) return transport_.frame;
            break;
        default:
            if (seekAhead_) return seekAhead_->frame;
            break;
    }
    return streamer_->position().songFrame;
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
    const bool toggled = mutes_.toggleMute(slot);
    applySends();
    return toggled;
}

bool PlaySession::toggleSolo(int slot) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const bool toggled = mutes_.toggleSolo(slot);
    applySends();
    return toggled;
}

void PlaySession::applySends() {
    const std::vector<int> silent = mutes_.silentSlots(version_->loaded.song);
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
    if (loop_ && loop_->end > endTick_) {
        // A shorter song: the loop ends with it, or goes if nothing of it is left.
        const int first = loop_->first;
        endLoopLocked();
        if (first < endTick_) {
            loop_ = Loop{first, endTick_};
            streamer_->setLoop(first, endTick_);
        }
    }
    if (!sameGraph(before, after)) {
        // Another graph: a new pass from the start, and playback from the bar it was in.
        const int tick = version_->barStart(static_cast<int>(version_->tempo.tickAtFrame(listenerFrame())));
        mutes_ = mutes_.carriedOver(*version_, *next);
        version_ = std::move(next);
        store_ = storeFor(*version_);
        applySends();
        ++soundSerial_;
        if (loop_) {
            // The old lap engine has the old graph: a new one comes.
            streamer_->disarmLoop();
            *loop_ = Loop{loop_->first, loop_->end};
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
    status.muted = mutes_.mutedNames(*version_);
    status.soloed = mutes_.soloedNames(*version_);
    status.preparing = transport_.state == State::BringingInEdit;
    return status;
}

bool PlaySession::finished() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return !loop_ && transport_.state == State::Playing && !streamer_->handOverPending() && streamer_->position().ended;
}
