// The ring is kept filled to just under two seconds ahead of the play cursor. Counters in ring
// frames run on without wrapping: the cursor's, and the write position's, which a seek moves to
// just after the cursor. The ring's log ties counters to song frames: for the position display,
// and to find where in the ring an edited engine's first frame lies.
#include "tools/songtool/play/tick_streamer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/thread_priority.h"

namespace {

constexpr int kPassSleepMs = 3;
constexpr int kSilenceFrames = 1024;
const int16_t kSilence[kSilenceFrames * kRingChannels] = {};

int64_t steadyNanoseconds() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TickStreamer::TickStreamer(std::unique_ptr<AudioDevice> device, std::unique_ptr<Engine> engine)
    : device_(std::move(device)),
      engine_(std::move(engine)),
      tick_(static_cast<size_t>(kMaxFramesPerTick) * kRingChannels, 0) {
    engine_->setRenderThreads(1);
    renderedTick_.store(engine_->songPosition());
}

TickStreamer::~TickStreamer() {
    stop();
    delete pending_.exchange(nullptr);
    delete loop_.exchange(nullptr);
    for (auto& slot : retired_) delete slot.exchange(nullptr);
    delete beforeWrap_;
}

bool TickStreamer::start(bool streamingThread) {
    RingLock whole;
    if (device_->lock(0, kRingFrames, whole)) {
        for (const RingRegion& region : {whole.first, whole.second}) {
            std::fill_n(region.samples, static_cast<size_t>(region.frames) * kRingChannels, int16_t{0});
        }
        device_->unlock(whole);
    }
    if (!device_->play()) return false;
    if (streamingThread) thread_ = std::thread(&TickStreamer::streamingThread, this);
    return true;
}

void TickStreamer::stop() {
    if (!thread_.joinable()) return;
    stopRequested_.store(true);
    thread_.join();
    device_->stop();
}

void TickStreamer::streamingThread() {
    raiseThreadPriority();
    while (!stopRequested_.load()) {
        pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(kPassSleepMs));
    }
}

bool TickStreamer::handOver(std::unique_ptr<Engine> engine, Switch when, int skipFrames, int tag, int lap) {
    if (pending_.load() != nullptr) return false;
    engine->setRenderThreads(1);  // the streaming thread renders alone
    auto* handOver = new HandOver{std::move(engine), when, skipFrames, tag, lap, false, Outcome::Taken};
    HandOver* expected = nullptr;
    if (!pending_.compare_exchange_strong(expected, handOver)) {
        delete handOver;
        return false;
    }
    return true;
}

std::unique_ptr<Engine> TickStreamer::cancelHandOver() { return takeBack(pending_); }

std::unique_ptr<Engine> TickStreamer::takeBack(std::atomic<HandOver*>& slot) {
    HandOver* handOver = slot.exchange(nullptr);
    if (handOver == nullptr) return nullptr;
    // The streaming thread may be looking at it: a pass takes microseconds.
    while (inspected_.load() == handOver) std::this_thread::yield();
    std::unique_ptr<Engine> engine = std::move(handOver->engine);
    delete handOver;
    return engine;
}

TickStreamer::HandOver* TickStreamer::inspect(std::atomic<HandOver*>& slot) {
    HandOver* handOver = slot.load();
    if (handOver == nullptr) return nullptr;
    inspected_.store(handOver);
    if (slot.load() == handOver) return handOver;
    inspected_.store(nullptr);  // taken back meanwhile
    return nullptr;
}

void TickStreamer::setLoop(int start, int end) {
    loopRange_.store((static_cast<int64_t>(std::max(0, start)) << 32) | static_cast<int64_t>(std::max(0, end)));
}

void TickStreamer::clearLoop() { loopRange_.store(kNoLoop); }

bool TickStreamer::armLoop(std::unique_ptr<Engine> engine, int tag, bool replacesLap) {
    if (loop_.load() != nullptr) return false;
    engine->setRenderThreads(1);
    auto* handOver = new HandOver{std::move(engine), Switch::Now, 0, tag, 0, replacesLap, Outcome::Taken};
    HandOver* expected = nullptr;
    if (!loop_.compare_exchange_strong(expected, handOver)) {
        delete handOver;
        return false;
    }
    return true;
}

std::unique_ptr<Engine> TickStreamer::disarmLoop() { return takeBack(loop_); }

bool TickStreamer::takeRetired(Retired& retired) {
    for (auto& slot : retired_) {
        HandOver* handOver = slot.exchange(nullptr);
        if (handOver == nullptr) continue;
        retired.engine = std::move(handOver->engine);
        retired.tag = handOver->tag;
        retired.outcome = handOver->outcome;
        retired.from = handOver->from;
        delete handOver;
        return true;
    }
    return false;
}

void TickStreamer::setSendsMuted(int slot, bool muted) {
    if (slot >= 0 && slot < kMaxSlots) muted_[slot].store(muted ? 1 : 0);
}

TickStreamer::Position TickStreamer::position() const {
    const int64_t cursor = cursorCounter_.load();
    const std::optional<RingLog::Place> place = log_.at(cursor);
    if (!place) return {0, false, false, 0, cursor};
    return {place->songFrame, place->state == RingLog::State::Paused, place->state == RingLog::State::Ended, place->lap, cursor};
}

double TickStreamer::load() const {
    const int64_t frames = renderedFrames_.load();
    if (frames == 0) return 0.0;
    return static_cast<double>(renderNanoseconds_.load()) * 1e-9 / (static_cast<double>(frames) / kDeviceFrameRate);
}

void TickStreamer::recordStretch(int64_t songFrame, RingLog::State state, bool wrap) {
    log_.record(written_, songFrame, state, wrap);
}

void TickStreamer::cut() { rewriteFrom(cursorCounter_.load() + kCutLeadFrames); }

void TickStreamer::rewriteFrom(int64_t counter) {
    writePosition_ = static_cast<int>(((writePosition_ + counter - written_) % kRingFrames + kRingFrames) % kRingFrames);
    written_ = counter;
    writtenCounter_.store(written_);
    tickOffset_ = tickFrames_ = 0;
    log_.forgetFrom(counter);
    // A wrap written over cannot be undone; settleWrap lets its engine go.
    if (wrapCounter_ >= counter) wrapCounter_ = -1;
}

bool TickStreamer::looping() const { return loopEnd() != kNoLoop; }

bool TickStreamer::holding() const {
    return looping() && !paused_ && tickOffset_ == tickFrames_ && engine_->songPosition() == loopEnd();
}

TickStreamer::Place TickStreamer::placeOfFrame(int64_t songFrame, int lap, int64_t& counter) const {
    const int64_t earliest = cursorCounter_.load() + kCutLeadFrames;
    const std::optional<RingLog::Place> first = log_.at(earliest);
    if (first && lap < first->lap) return Place::Never;  // that lap has been heard
    if (const std::optional<int64_t> at = log_.find(songFrame, lap, earliest, written_, looping(), holding())) {
        counter = *at;
        return Place::Found;
    }
    if (paused_ || ended_) return Place::Never;
    // Not in the ring yet: the lap being written may still reach it, or the next one bring it.
    if (lap > log_.lap()) return looping() && lap == log_.lap() + 1 ? Place::NotYet : Place::Never;
    return lap == log_.lap() && songFrame >= nextFrame() ? Place::NotYet : Place::Never;
}

int TickStreamer::freeRetiredSlots() const {
    int free = 0;
    for (const auto& slot : retired_) free += slot.load() == nullptr ? 1 : 0;
    return free;
}

void TickStreamer::retire(HandOver* handOver) {
    // Callers make sure that a slot is free.
    for (auto& slot : retired_) {
        HandOver* expected = nullptr;
        if (slot.compare_exchange_strong(expected, handOver)) return;
    }
}

void TickStreamer::startPlaying(HandOver* handOver, int64_t from, Start start) {
    rewriteFrom(from);
    std::swap(engine_, handOver->engine);
    handOver->outcome = Outcome::Taken;
    handOver->from = from;
    paused_ = false;
    ended_ = false;
    if (nextTick()) tickOffset_ = std::min(handOver->skipFrames, tickFrames_);
    recordStretch(nextFrame(), RingLog::State::Playing, start != Start::Switch);
    renderedTick_.store(engine_->songPosition());
    if (start == Start::Switch) {
        retire(handOver);
        return;
    }
    // A lap begins: the latest wrap from now on.
    if (beforeWrap_ != nullptr) retire(std::exchange(beforeWrap_, nullptr));
    wrapCounter_ = from;
    wrapLoopEnd_ = loopEnd();
    if (start == Start::Wrap) {
        beforeWrap_ = handOver;  // holds the engine that stood at the loop's end
    } else {
        retire(handOver);
    }
}

void TickStreamer::takeSwitch() {
    if (freeRetiredSlots() < 2) return;
    HandOver* handOver = inspect(pending_);
    if (handOver == nullptr) return;
    int64_t from = cursorCounter_.load() + kCutLeadFrames;
    Place place = Place::Found;
    if (handOver->when == Switch::AtFrame) {
        place = placeOfFrame(handOver->engine->songFrame() + handOver->skipFrames, handOver->lap, from);
    }
    // Taken, or refused, only if it has not been taken back meanwhile; then it is the thread's.
    const bool claimed = place != Place::NotYet && pending_.compare_exchange_strong(handOver, nullptr);
    endInspection();
    if (!claimed) return;
    if (place == Place::Never) {
        handOver->outcome = Outcome::Refused;
        retire(handOver);
        return;
    }
    startPlaying(handOver, from, Start::Switch);
}

void TickStreamer::takeLoop() {
    if (freeRetiredSlots() < 2) return;
    HandOver* handOver = inspect(loop_);
    if (handOver == nullptr) return;
    const bool replacesLap = handOver->replacesLap;
    endInspection();
    // From here on only the slot's pointer is used, until the thread has claimed it.
    const auto claim = [&] { return loop_.compare_exchange_strong(handOver, nullptr); };
    if (replacesLap && wrapCounter_ >= cursorCounter_.load() + kCutLeadFrames) {
        // A lap not heard yet: this engine plays it instead.
        if (claim()) startPlaying(handOver, wrapCounter_, Start::Relap);
        return;
    }
    if (!looping() || paused_) return;
    const int position = engine_->songPosition();
    if (position < loopEnd() || (position == loopEnd() && tickOffset_ != tickFrames_)) return;
    if (position == loopEnd() && !ended_) {
        if (claim()) startPlaying(handOver, written_, Start::Wrap);
        return;
    }
    // The loop was set after its end had been rendered (or the song's end, and silence after
    // it): turn back there if it is still unheard.
    int64_t at = 0;
    const bool unheard = placeOfFrame(engine_->tempoMap().tickStartFrame(loopEnd()), log_.lap(), at) == Place::Found;
    if (!claim()) return;
    if (unheard) {
        startPlaying(handOver, at, Start::Relap);
        return;
    }
    handOver->outcome = Outcome::Refused;
    retire(handOver);
}

void TickStreamer::settleWrap() {
    if (beforeWrap_ == nullptr && wrapCounter_ < 0) return;
    const bool unheard = wrapCounter_ >= cursorCounter_.load() + kCutLeadFrames;
    if (unheard && loopEnd() == wrapLoopEnd_) return;  // the loop goes on as wrapped
    if (freeRetiredSlots() < 2) return;
    if (unheard && beforeWrap_ != nullptr) {
        // The loop ended or moved before its new lap was heard: go on from its end instead.
        HandOver* handOver = std::exchange(beforeWrap_, nullptr);
        rewriteFrom(wrapCounter_);
        std::swap(engine_, handOver->engine);
        handOver->outcome = Outcome::Dropped;
        retire(handOver);
        recordStretch(engine_->songFrame(), RingLog::State::Playing);
        renderedTick_.store(engine_->songPosition());
        return;
    }
    wrapCounter_ = -1;
    if (beforeWrap_ != nullptr) retire(std::exchange(beforeWrap_, nullptr));
}

void TickStreamer::pass() {
    const int cursor = device_->playCursor();
    const bool first = log_.empty();
    cursorCounter_.store(cursorCounter_.load() + (cursor - lastCursor_ + kRingFrames) % kRingFrames);
    lastCursor_ = cursor;
    if (first) {
        cut();
        recordStretch(engine_->songFrame(), RingLog::State::Playing);
    }
    if (pauseRequested_.exchange(false) && !paused_) {
        // What the listener reaches at the cut is where playback stands still.
        const std::optional<RingLog::Place> there = log_.at(cursorCounter_.load() + kCutLeadFrames);
        const int64_t frame = there ? there->songFrame : engine_->songFrame();
        cut();
        paused_ = true;
        recordStretch(frame, RingLog::State::Paused);
    }
    settleWrap();
    takeSwitch();
    takeLoop();
    fillRing();
}

bool TickStreamer::nextTick() {
    if (paused_) return false;
    if (engine_->atEnd()) {
        if (!ended_) {
            ended_ = true;
            recordStretch(engine_->songFrame(), RingLog::State::Ended);
        }
        return false;
    }
    const int slots = std::min(engine_->machineCount(), kMaxSlots);
    for (int slot = 0; slot < slots; ++slot) engine_->setSendsMuted(slot, muted_[slot].load() != 0);
    const int64_t start = steadyNanoseconds();
    tickFrames_ = engine_->renderTick(tick_.data());
    renderNanoseconds_.fetch_add(steadyNanoseconds() - start);
    renderedFrames_.fetch_add(tickFrames_);
    tickOffset_ = 0;
    renderedTick_.store(engine_->songPosition());
    return tickFrames_ > 0;
}

void TickStreamer::fillRing() {
    for (;;) {
        const int ahead = (writePosition_ - lastCursor_ + kRingFrames) % kRingFrames;
        if (ahead > kLeadFrames) {
            // The cursor overtook the write position: go on from just after it, where the
            // song left off.
            const int64_t next = nextFrame();
            const int frames = tickFrames_, offset = tickOffset_;
            rewriteFrom(cursorCounter_.load() + kCutLeadFrames);
            tickFrames_ = frames;
            tickOffset_ = offset;
            recordStretch(next, paused_ ? RingLog::State::Paused : ended_ ? RingLog::State::Ended : RingLog::State::Playing);
            continue;
        }
        const int room = kLeadFrames - ahead;
        if (room <= 0) return;
        if (tickOffset_ == tickFrames_) {
            // Between ticks: an edited engine whose first frame is here, or the next lap.
            takeSwitch();
            takeLoop();
            if (holding()) return;  // the ring holds enough while the next lap's engine comes
            if (tickOffset_ == tickFrames_ && !nextTick()) {
                writeFrames(kSilence, std::min(room, kSilenceFrames));
                continue;
            }
        }
        const int n = std::min(room, tickFrames_ - tickOffset_);
        writeFrames(tick_.data() + static_cast<size_t>(tickOffset_) * kRingChannels, n);
        tickOffset_ += n;
    }
}

void TickStreamer::writeFrames(const int16_t* samples, int frames) {
    RingLock regions;
    if (device_->lock(writePosition_, frames, regions)) {
        std::memcpy(regions.first.samples, samples, static_cast<size_t>(regions.first.frames) * kRingChannels * 2);
        if (regions.second.frames > 0) {
            std::memcpy(regions.second.samples, samples + static_cast<size_t>(regions.first.frames) * kRingChannels,
                        static_cast<size_t>(regions.second.frames) * kRingChannels * 2);
        }
        device_->unlock(regions);
    }
    writePosition_ = (writePosition_ + frames) % kRingFrames;
    written_ += frames;
    writtenCounter_.store(written_);
}
