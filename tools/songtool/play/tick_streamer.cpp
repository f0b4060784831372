// The ring is kept filled to just under two seconds ahead of the play cursor. Counters in ring
// frames run on without wrapping: the cursor's, and the write position's, which a seek moves to
// just after the cursor. The jump log ties counters to song frames for the position display.
#include "tools/songtool/play/tick_streamer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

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
    renderedTick_.store(engine_->songPosition());
}

TickStreamer::~TickStreamer() {
    stop();
    delete pending_.exchange(nullptr);
    delete retired_.exchange(nullptr);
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

bool TickStreamer::handOver(std::unique_ptr<Engine> engine, Switch when, int atTick, int skipFrames, int tag) {
    if (pending_.load() != nullptr) return false;
    auto* handOver = new HandOver{std::move(engine), when, atTick, skipFrames, tag, false};
    HandOver* expected = nullptr;
    if (!pending_.compare_exchange_strong(expected, handOver)) {
        delete handOver;
        return false;
    }
    return true;
}

std::unique_ptr<Engine> TickStreamer::cancelHandOver() {
    HandOver* handOver = pending_.exchange(nullptr);
    if (handOver == nullptr) return nullptr;
    std::unique_ptr<Engine> engine = std::move(handOver->engine);
    delete handOver;
    return engine;
}

std::unique_ptr<Engine> TickStreamer::takeRetired(bool* refused, int* tag) {
    HandOver* handOver = retired_.exchange(nullptr);
    if (handOver == nullptr) return nullptr;
    if (refused != nullptr) *refused = handOver->refused;
    if (tag != nullptr) *tag = handOver->tag;
    std::unique_ptr<Engine> engine = std::move(handOver->engine);
    delete handOver;
    return engine;
}

void TickStreamer::setSendsMuted(int slot, bool muted) {
    if (slot >= 0 && slot < kMaxSlots) muted_[slot].store(muted ? 1 : 0);
}

TickStreamer::Position TickStreamer::position() const {
    const int64_t cursor = cursorCounter_.load();
    const int64_t count = jumpCount_.load();
    for (int64_t j = count - 1; j >= 0 && j >= count - kJumps; --j) {
        const Jump& jump = jumps_[static_cast<size_t>(j % kJumps)];
        const int64_t counter = jump.counter.load();
        if (counter > cursor) continue;
        const int state = jump.state.load();
        return {jump.songFrame.load() + (state == 0 ? cursor - counter : 0), state == 1, state == 2};
    }
    return {};
}

double TickStreamer::load() const {
    const int64_t frames = renderedFrames_.load();
    if (frames == 0) return 0.0;
    return static_cast<double>(renderNanoseconds_.load()) * 1e-9 / (static_cast<double>(frames) / kDeviceFrameRate);
}

void TickStreamer::recordJump(int64_t songFrame, int state) {
    const int64_t count = jumpCount_.load();
    Jump& jump = jumps_[static_cast<size_t>(count % kJumps)];
    jump.counter.store(written_);
    jump.songFrame.store(songFrame);
    jump.state.store(state);
    jumpCount_.store(count + 1);
}

void TickStreamer::cut() { rewriteFrom(cursorCounter_.load() + kCutLeadFrames); }

void TickStreamer::rewriteFrom(int64_t counter) {
    writePosition_ = static_cast<int>(((writePosition_ + counter - written_) % kRingFrames + kRingFrames) % kRingFrames);
    written_ = counter;
    tickOffset_ = tickFrames_ = 0;
    // What the log says of the frames from here on no longer holds.
    int64_t count = jumpCount_.load();
    while (count > 0 && jumps_[static_cast<size_t>((count - 1) % kJumps)].counter.load() >= counter) --count;
    jumpCount_.store(count);
}

bool TickStreamer::counterOfFrame(int64_t songFrame, int64_t& counter) const {
    const int64_t count = jumpCount_.load();
    if (count == 0) return false;
    const Jump& jump = jumps_[static_cast<size_t>((count - 1) % kJumps)];
    if (jump.state.load() != 0 || songFrame < jump.songFrame.load()) return false;
    counter = jump.counter.load() + (songFrame - jump.songFrame.load());
    return true;
}

void TickStreamer::pass() {
    const int cursor = device_->playCursor();
    const bool first = jumpCount_.load() == 0;
    cursorCounter_.store(cursorCounter_.load() + (cursor - lastCursor_ + kRingFrames) % kRingFrames);
    lastCursor_ = cursor;
    if (first) {
        cut();
        recordJump(engine_->songFrame(), 0);
    }
    if (pauseRequested_.exchange(false) && !paused_) {
        // What the listener reaches at the cut is where playback stands still.
        const int64_t at = cursorCounter_.load() + kCutLeadFrames;
        int64_t frame = engine_->songFrame();
        for (int64_t j = jumpCount_.load() - 1; j >= 0 && j >= jumpCount_.load() - kJumps; --j) {
            const Jump& jump = jumps_[static_cast<size_t>(j % kJumps)];
            if (jump.counter.load() > at) continue;
            frame = jump.songFrame.load() + (jump.state.load() == 0 ? at - jump.counter.load() : 0);
            break;
        }
        cut();
        paused_ = true;
        recordJump(frame, 1);
    }
    // An engine that waits for a tick is taken between ticks, while the ring is filled.
    HandOver* handOver = pending_.load();
    if (handOver != nullptr && handOver->when != Switch::AtTick) takeHandOver();
    fillRing();
}

bool TickStreamer::takeHandOver() {
    // The engine let go needs the empty slot; until the main thread has emptied it, wait.
    if (retired_.load() != nullptr) return false;
    HandOver* handOver = pending_.load();
    if (handOver == nullptr) return false;
    bool late = false;
    int64_t from = written_;  // the ring counter from which the new engine plays
    switch (handOver->when) {
        case Switch::Now:
            from = cursorCounter_.load() + kCutLeadFrames;
            break;
        case Switch::AtTick:
            if (tickOffset_ != tickFrames_ || engine_->songPosition() < handOver->atTick) return false;
            late = engine_->songPosition() > handOver->atTick;
            break;
        case Switch::AtFrame: {
            const int64_t frame = handOver->engine->songFrame() + handOver->skipFrames;
            if (!counterOfFrame(frame, from)) {
                late = true;
            } else if (from > written_) {
                return false;  // not rendered yet: wait for it
            }
            late = late || from < cursorCounter_.load() + kCutLeadFrames;
            break;
        }
    }
    if (!pending_.compare_exchange_strong(handOver, nullptr)) return false;  // taken back meanwhile
    if (late) {
        handOver->refused = true;
        retired_.store(handOver);
        return false;
    }
    std::swap(engine_, handOver->engine);
    retired_.store(handOver);
    paused_ = false;
    ended_ = false;
    if (from != written_ || handOver->when != Switch::AtTick) {
        rewriteFrom(from);
        if (nextTick()) tickOffset_ = std::min(handOver->skipFrames, tickFrames_);
        recordJump(engine_->songFrame() - (tickFrames_ - tickOffset_), 0);
    } else {
        recordJump(engine_->songFrame(), 0);
    }
    renderedTick_.store(engine_->songPosition());
    return true;
}

bool TickStreamer::nextTick() {
    if (paused_) return false;
    if (engine_->atEnd()) {
        if (!ended_) {
            ended_ = true;
            recordJump(engine_->songFrame(), 2);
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
            const int64_t next = engine_->songFrame() - (tickFrames_ - tickOffset_);
            const int frames = tickFrames_, offset = tickOffset_;
            const int64_t counter = cursorCounter_.load() + kCutLeadFrames;
            writePosition_ = static_cast<int>((lastCursor_ + kCutLeadFrames) % kRingFrames);
            written_ = counter;
            tickFrames_ = frames;
            tickOffset_ = offset;
            recordJump(next, paused_ ? 1 : ended_ ? 2 : 0);
            continue;
        }
        const int room = kLeadFrames - ahead;
        if (room <= 0) return;
        if (tickOffset_ == tickFrames_) {
            takeHandOver();
            if (tickOffset_ == tickFrames_ && !paused_ && engine_->songPosition() == holdTick_.load()) return;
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
}
