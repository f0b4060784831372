// Every engine that reaches the streamer was prepared the same way: the newest checkpoint at or
// before its tick, restored into a copy of the song's start engine, then whole ticks rendered up
// to that tick. So what is heard after a seek, a loop or an edit is what a render gives there.
#include "tools/songtool/play/play_session.h"

#include <algorithm>

#include "tools/songtool/commands.h"
#include "song/song_diff.h"

namespace {

constexpr int kBarsPerStretch = 8;             // an image has no sections: 8-bar stretches
constexpr int64_t kReloadLeadFrames = 15435;   // 0.35 s: an edit is brought in this far ahead
constexpr size_t kListedInstruments = 10;      // the digits 0-9
// A checkpoint at every bar, or every few bars where the song's state is too large for all of
// them to fit.
constexpr size_t kCheckpointBudget = size_t{1} << 30;

}  // namespace

SongVersion::SongVersion(LoadedImage image)
    : loaded(std::move(image)), start(startEngine(loaded.song)), tempo(loaded.tempoMap()), sections(loaded.sections) {
    if (sections.empty()) {
        const int64_t stretch = kBarsPerStretch * tempo.ticksPerBar();
        for (int64_t first = 0; first < std::max(1, tempo.tickCount()); first += stretch) {
            const int64_t end = std::min<int64_t>(first + stretch, tempo.tickCount());
            sections.push_back({"bars " + std::to_string(tempo.barOfTick(first).bar) + "-" +
                                    std::to_string(tempo.barOfTick(std::max<int64_t>(first, end - 1)).bar),
                                first, end - first});
        }
    }
    for (int slot = 1; slot < loaded.song.machineCount() && instruments.size() < kListedInstruments; ++slot) {
        if (playsNotes(loaded.song.machineTypes[slot])) instruments.push_back(slot);
    }
}

int SongVersion::sectionAt(int tick) const {
    int index = 0;
    for (size_t s = 0; s < sections.size(); ++s) {
        if (sections[s].startTick <= tick) index = static_cast<int>(s);
    }
    return index;
}

PlaySession::PlaySession(std::shared_ptr<SongVersion> version, std::unique_ptr<AudioDevice> device,
                         const PlayRange& range)
    : version_(std::move(version)), endTick_(range.to), loopRange_(range.loop) {
    store_ = std::make_shared<CheckpointStore>(*version_->start, version_->tempo.ticksPerBar(), kCheckpointBudget);
    auto first = std::make_unique<Engine>(*version_->start);
    first->setEndTick(endTick_);
    streamer_ = std::make_unique<TickStreamer>(std::move(device), std::move(first));
    muted_.assign(version_->instruments.size(), false);
    soloed_.assign(version_->instruments.size(), false);
    heldFrame_ = version_->tempo.tickStartFrame(range.from);
    worker_ = std::thread(&PlaySession::work, this);
}

PlaySession::~PlaySession() {
    stopping_.store(true);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
    streamer_->stop();
}

bool PlaySession::start(bool streamingThread) {
    // Silent until the engine for the first tick is ready (at once from the start).
    if (heldFrame_ > 0) streamer_->pause();
    if (!streamer_->start(streamingThread)) return false;
    if (heldFrame_ > 0) seekToFrame(heldFrame_);
    return true;
}

int64_t PlaySession::listenerFrame() const {
    return paused_ || seeking_ ? heldFrame_ : streamer_->position().songFrame;
}

void PlaySession::post(Job job) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Only the latest wish of each kind counts.
        std::erase_if(jobs_, [&job](const Job& queued) { return queued.purpose == job.purpose; });
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void PlaySession::seekToFrame(int64_t frame) {
    frame = std::clamp<int64_t>(frame, 0, version_->tempo.tickStartFrame(std::max(0, endTick_ - 1)));
    ++generation_;
    reloading_ = false;
    heldFrame_ = frame;
    heldByStreamer_ = false;
    if (paused_) return;
    seeking_ = true;
    post({Purpose::Seek, version_, frame, nullptr, generation_, store_});
}

void PlaySession::togglePause() {
    if (!paused_) {
        streamer_->pause();
        if (streamer_->cancelHandOver()) loopArmed_ = false;
        paused_ = true;
        // A seek on its way is where playback will stand.
        heldByStreamer_ = !seeking_;
        if (heldByStreamer_) heldFrame_ = streamer_->position().songFrame;
        seeking_ = false;
        return;
    }
    // Where the streamer stood still, once it has: the frame the listener heard last.
    const TickStreamer::Position held = streamer_->position();
    if (heldByStreamer_ && held.paused) heldFrame_ = held.songFrame;
    paused_ = false;
    seekToFrame(heldFrame_);
}

void PlaySession::stepBars(int bars) {
    const TempoMap& tempo = version_->tempo;
    const BarPosition now = tempo.barOfTick(tempo.tickAtFrame(listenerFrame()));
    const int64_t bar = std::max<int64_t>(1, now.bar + bars);
    seekToTick(static_cast<int>(std::min<int64_t>(tempo.tickOfBar({bar, 1, 1}), std::max(0, endTick_ - 1))));
}

void PlaySession::stepSections(int sections) {
    const int tick = static_cast<int>(version_->tempo.tickAtFrame(listenerFrame()));
    const int count = static_cast<int>(version_->sections.size());
    const int index = std::clamp(version_->sectionAt(tick) + sections, 0, count - 1);
    seekToTick(static_cast<int>(version_->sections[static_cast<size_t>(index)].startTick));
}

void PlaySession::home() { seekToTick(0); }

void PlaySession::toggleLoop() {
    if (looping_) {
        looping_.reset();
        if (streamer_->cancelHandOver()) loopArmed_ = false;
        armLoop();
        return;
    }
    const int tick = static_cast<int>(version_->tempo.tickAtFrame(listenerFrame()));
    if (loopRange_) {
        looping_ = loopRange_;
    } else {
        const SectionSpan& section = version_->sections[static_cast<size_t>(version_->sectionAt(tick))];
        looping_ = std::make_pair(static_cast<int>(section.startTick),
                                  static_cast<int>(std::min<int64_t>(section.startTick + section.ticks, endTick_)));
    }
    if (tick < looping_->first || tick >= looping_->second) seekToTick(looping_->first);
    armLoop();
}

void PlaySession::toggleMute(int instrument) {
    if (instrument < 0 || instrument >= static_cast<int>(muted_.size())) return;
    muted_[static_cast<size_t>(instrument)] = !muted_[static_cast<size_t>(instrument)];
    applySends();
}

void PlaySession::toggleSolo(int instrument) {
    if (instrument < 0 || instrument >= static_cast<int>(soloed_.size())) return;
    soloed_[static_cast<size_t>(instrument)] = !soloed_[static_cast<size_t>(instrument)];
    applySends();
}

void PlaySession::applySends() {
    std::vector<int> mute, solo;
    for (size_t i = 0; i < version_->instruments.size(); ++i) {
        if (muted_[i]) mute.push_back(version_->instruments[i]);
        if (soloed_[i]) solo.push_back(version_->instruments[i]);
    }
    const std::vector<int> silent = stemMutedSlots(version_->loaded.song, mute, solo);
    for (int slot = 0; slot < TickStreamer::kMaxSlots; ++slot) {
        streamer_->setSendsMuted(slot, std::find(silent.begin(), silent.end(), slot) != silent.end());
    }
}

void PlaySession::reload(std::shared_ptr<SongVersion> next) {
    const SongDescription& before = version_->loaded.song;
    const SongDescription& after = next->loaded.song;
    const bool defaultEnd = endTick_ == before.tickCount;
    if (defaultEnd) endTick_ = after.tickCount;
    if (!sameGraph(before, after)) {
        // Another graph: a new pass from the start, and playback from the bar it was in.
        const int tick = static_cast<int>(version_->tempo.tickAtFrame(listenerFrame()));
        const BarPosition bar = version_->tempo.barOfTick(tick);
        version_ = std::move(next);
        store_ = std::make_shared<CheckpointStore>(*version_->start, version_->tempo.ticksPerBar(), kCheckpointBudget);
        muted_.assign(version_->instruments.size(), false);
        soloed_.assign(version_->instruments.size(), false);
        applySends();
        if (streamer_->cancelHandOver()) loopArmed_ = false;
        seekToTick(static_cast<int>(std::min<int64_t>(version_->tempo.tickOfBar({bar.bar, 1, 1}), std::max(0, endTick_ - 1))));
        return;
    }
    const std::optional<int> changed = firstChangedTick(before, after);
    version_ = std::move(next);
    if (!changed) return;
    store_->songChanged(*version_->start, *changed);
    if (streamer_->cancelHandOver()) loopArmed_ = false;
    ++generation_;
    if (paused_) return;  // resuming seeks with the new version
    reloading_ = true;
    post({Purpose::Reload, version_, listenerFrame() + kReloadLeadFrames, nullptr, generation_, store_});
}

std::unique_ptr<Engine> PlaySession::prepare(Job& job, int& skip) {
    const TempoMap& tempo = job.version->tempo;
    const int tick = static_cast<int>(std::clamp<int64_t>(tempo.tickAtFrame(job.frame), 0, tempo.tickCount()));
    skip = static_cast<int>(std::max<int64_t>(0, job.frame - tempo.tickStartFrame(tick)));
    std::unique_ptr<Engine> engine = std::move(job.engine);
    if (engine == nullptr || engine->songPosition() > tick) {
        // Where the checkpoint pass has not been yet, it gets there as fast as this could.
        while (!job.store->waitFor(tick, std::chrono::milliseconds(20))) {
            if (abandoned(job)) return nullptr;
        }
        const CheckpointStore::Checkpoint checkpoint = job.store->newestAtOrBefore(tick);
        engine = std::make_unique<Engine>(*job.version->start);
        engine->restore(*checkpoint.state);
    }
    engine->setEndTick(endTick_);
    std::vector<int16_t> scratch(2 * static_cast<size_t>(engine->longestTick()));
    while (engine->songPosition() < tick && !engine->atEnd()) {
        if (abandoned(job)) return nullptr;
        engine->renderTick(scratch.data());
    }
    return engine;
}

bool PlaySession::abandoned(const Job& job) const {
    // A seek or an edit that a later one has overtaken, or the end of the session.
    return stopping_.load() || (job.purpose != Purpose::Loop && job.generation != generation_.load());
}

void PlaySession::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        // Seeks first: the listener is waiting for them.
        auto next = std::find_if(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.purpose == Purpose::Seek; });
        if (next == jobs_.end()) next = jobs_.begin();
        Job job = std::move(*next);
        jobs_.erase(next);
        busy_ = true;
        lock.unlock();
        int skip = 0;
        job.engine = prepare(job, skip);
        if (job.engine != nullptr) job.frame = job.engine->songFrame() + skip;
        lock.lock();
        busy_ = false;
        if (job.engine != nullptr) {
            done_.push_back(std::move(job));
        } else if (job.purpose == Purpose::Loop) {
            loopPreparing_ = false;
        }
        wake_.notify_all();
    }
}

void PlaySession::waitUntilIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return stop_ || (jobs_.empty() && !busy_); });
}

void PlaySession::armLoop() {
    streamer_->holdAt(looping_ ? looping_->second : TickStreamer::kNoHold);
    if (!looping_ || loopArmed_ || loopPreparing_ || paused_ || streamer_->handOverPending()) return;
    loopPreparing_ = true;
    post({Purpose::Loop, version_, version_->tempo.tickStartFrame(looping_->first), nullptr, generation_, store_});
}

void PlaySession::handOver(Job& job) {
    const int skip = static_cast<int>(job.frame - job.engine->songFrame());
    switch (job.purpose) {
        case Purpose::Seek:
            if (streamer_->cancelHandOver()) loopArmed_ = false;
            streamer_->handOver(std::move(job.engine), TickStreamer::Switch::Now, 0, skip, static_cast<int>(Purpose::Seek));
            break;
        case Purpose::Loop:
            loopPreparing_ = false;
            if (!looping_ || streamer_->handOverPending()) return;
            loopArmed_ = streamer_->handOver(std::move(job.engine), TickStreamer::Switch::AtTick, looping_->second, 0,
                                             static_cast<int>(Purpose::Loop));
            break;
        case Purpose::Reload:
            if (streamer_->cancelHandOver()) loopArmed_ = false;
            streamer_->handOver(std::move(job.engine), TickStreamer::Switch::AtFrame, 0, skip, static_cast<int>(Purpose::Reload));
            break;
    }
}

void PlaySession::update() {
    std::vector<Job> done;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        done.swap(done_);
    }
    for (Job& job : done) {
        const bool current = job.purpose == Purpose::Loop ? job.version == version_ : job.generation == generation_;
        if (job.purpose == Purpose::Seek && !current) continue;
        if (job.purpose == Purpose::Loop && !current) loopPreparing_ = false;
        if (!current || (paused_ && job.purpose != Purpose::Loop)) continue;
        handOver(job);
    }
    bool refused = false;
    int tag = 0;
    while (std::unique_ptr<Engine> engine = streamer_->takeRetired(&refused, &tag)) {
        const auto purpose = static_cast<Purpose>(tag);
        if (purpose == Purpose::Loop) loopArmed_ = false;
        if (!refused) {
            if (purpose == Purpose::Reload) reloading_ = false;
            if (purpose == Purpose::Seek) seeking_ = false;
            continue;
        }
        if (purpose == Purpose::Reload) {
            // Too late for where the listener is now: render on and try a little further ahead.
            post({Purpose::Reload, version_, listenerFrame() + kReloadLeadFrames, std::move(engine), generation_, store_});
        } else if (purpose == Purpose::Loop && looping_) {
            // The end of the loop was rendered before the loop was set: start it over now.
            seekToTick(looping_->first);
        }
    }
    armLoop();
}

PlaySession::Status PlaySession::status() const {
    Status status;
    const TickStreamer::Position position = streamer_->position();
    status.songFrame = listenerFrame();
    status.paused = paused_;
    status.ended = position.ended;
    const TempoMap& tempo = version_->tempo;
    status.tick = static_cast<int>(std::min<int64_t>(tempo.tickAtFrame(status.songFrame), tempo.tickCount()));
    status.bar = tempo.barOfTick(status.tick);
    status.section = version_->sections[static_cast<size_t>(version_->sectionAt(status.tick))].name;
    status.loop = looping_;
    status.load = streamer_->load();
    status.muted = muted_;
    status.soloed = soloed_;
    status.preparing = reloading_;
    return status;
}

bool PlaySession::finished() const {
    if (looping_ || paused_) return false;
    const std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.empty() && !busy_ && done_.empty() && !streamer_->handOverPending() && streamer_->position().ended;
}
