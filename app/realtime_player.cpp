// Live playback: the streaming thread, the position display and the stop handshake.
#include "app/realtime_player.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "dsp/float32.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/thread_priority.h"

namespace {

constexpr int kBarLength = 60;
constexpr int kStarStepMs = 40;
constexpr int kRingMs = kRingFrames * 1000 / kDeviceFrameRate;
constexpr int kDriftLimitMs = 500;
// Frames per millisecond: the float32 value of 44.1, held as a double.
constexpr double kFramesPerMs = static_cast<double>(44.1f);

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

std::string positionLine(int ms) {
    std::string bar(kBarLength, '.');
    const int star = ms / kStarStepMs % kBarLength;
    bar[static_cast<size_t>(star < 0 ? star + kBarLength : star)] = '*';
    char line[96];
    std::snprintf(line, sizeof line, "%8d [%02d:%02d] %s\r", ms, ms / 60000, ms / 1000 % 60, bar.c_str());
    return line;
}

RealtimePlayer::RealtimePlayer(std::unique_ptr<AudioDevice> device, const CounterClock& clock)
    : device_(std::move(device)), clock_(clock) {}

RealtimePlayer::~RealtimePlayer() {
    stopStreaming();
    shutdown();
}

void RealtimePlayer::startUp(const SongDescription& song, int startTick, const MachineFactory& factory) {
    RingLock whole;
    // A lock that fails leaves the ring as the device made it; nothing else depends on it.
    if (device_->lock(0, kRingFrames, whole)) {
        for (const RingRegion& region : {whole.first, whole.second}) {
            std::fill_n(region.samples, static_cast<size_t>(region.frames) * kRingChannels, int16_t{0});
        }
        device_->unlock(whole);
    }
    ring_ = std::make_unique<RingWriter>(*device_);
    blockBuffer_.assign(static_cast<size_t>(kBlockBufferFrames) * kRingChannels, 0.0f);
    pcmBuffer_.assign(static_cast<size_t>(kBlockBufferFrames) * kRingChannels, 0);
    engine_ = factory ? startEngine(song, factory) : startEngine(song);
    // Live playback runs on past the last tick, until it is stopped.
    engine_->setEndTick(Engine::kNoEnd);

    // Seeking: the skipped ticks are rendered and thrown away, so that every machine is in
    // the state it has at startTick; ticks longer than the block buffer go in pieces.
    while (engine_->songPosition() < startTick || engine_->framesLeftInTick() > 0) {
        startFrame_ += engine_->renderFrames(blockBuffer_.data(), kBlockBufferFrames);
    }
}

void RealtimePlayer::startStreaming() {
    stopState_.store(0);
    thread_ = std::thread(&RealtimePlayer::streamingThread, this);
    startDisplayClock();
}

void RealtimePlayer::startDisplayClock() {
    lastCounter_ = clock_.now();
    clockSeconds_ = 0.0;
    offsetMs_ = 0;
}

void RealtimePlayer::stopStreaming() {
    if (!thread_.joinable()) return;
    // A thread that could not start the ring has already finished (-1) and stays so.
    int32_t running = 0;
    stopState_.compare_exchange_strong(running, 1);
    while (stopState_.load() != -1) sleepMs(1);
    thread_.join();
}

void RealtimePlayer::shutdown() {
    engine_.reset();
    blockBuffer_ = {};
    pcmBuffer_ = {};
    ring_.reset();
    device_.reset();
}

int RealtimePlayer::freeFrames(int writePosition) const {
    const int cursor = device_->playCursor();
    const int distance = (cursor - writePosition + kRingFrames) % kRingFrames;
    return distance > kRingFrames / 2 ? 0 : distance;
}

int RealtimePlayer::playPositionMs() {
    // 64-bit sum: the frame counter is 32-bit and wraps after about 13.5 hours of playback,
    // after which the display restarts from 0.
    int64_t position = framesWritten_.load();
    if (busy_.load() == 0) position += freeFrames(writePosition_.load());
    const int ms = static_cast<int>(roundEven(static_cast<double>(position) / kFramesPerMs));
    if (ms <= 0) return 0;

    const int64_t now = clock_.now();
    clockSeconds_ += static_cast<double>(now - lastCounter_) / static_cast<double>(clock_.frequency());
    lastCounter_ = now;
    int estimate = static_cast<int>(roundEven(clockSeconds_ * 1000.0 - kRingMs + offsetMs_));
    if (estimate < 0) estimate = 0;
    if (std::abs(estimate - ms) > kDriftLimitMs) offsetMs_ += ms - estimate;
    return estimate;
}

void RealtimePlayer::streamPass() {
    const int free = freeFrames(ring_->position());
    if (free == 0) return;
    const auto renderStart = std::chrono::steady_clock::now();
    // At most the rest of the current tick: the next one starts in the next pass.
    const int n = engine_->renderFrames(blockBuffer_.data(), std::min(free, kBlockBufferFrames));
    const auto renderEnd = std::chrono::steady_clock::now();
    if (n == 0) return;
    renderNanoseconds_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(renderEnd - renderStart).count());
    renderedFrames_.fetch_add(n);
    engine_->toPcm16(blockBuffer_.data(), pcmBuffer_.data(), n * kRingChannels);

    busy_.store(1);
    // A range that cannot be locked is skipped; the counters move on so that timing holds.
    ring_->write(pcmBuffer_.data(), n);
    framesWritten_.fetch_add(n);
    writePosition_.store(ring_->position());
    busy_.store(0);
}

void RealtimePlayer::streamingThread() {
    raiseThreadPriority();
    if (!device_->play()) {
        stopState_.store(-1);
        return;
    }
    // Double precision needs no set-up here: the build computes doubles in SSE2 registers.
    do {
        streamPass();
        sleepMs(kPassSleepMs);
    } while (stopState_.load() == 0);
    device_->stop();
    stopState_.store(-1);
}

double RealtimePlayer::load() const {
    const int64_t frames = renderedFrames_.load();
    if (frames == 0) return 0.0;
    const double audioSeconds = static_cast<double>(frames) / kDeviceFrameRate;
    return static_cast<double>(renderNanoseconds_.load()) * 1e-9 / audioSeconds;
}

int playRealtime(const SongDescription& song, const RealtimeOptions& options) {
    // Before anything is opened: until the display loop runs, a stop signal ends the process.
    installLiveSignals();
    std::string reason;
    std::unique_ptr<AudioDevice> device = openAudioDevice(reason);
    if (!device) {
        std::fprintf(stderr, "%s: cannot open the sound device: %s (%s)\n", options.programName, reason.c_str(),
                     options.offlineHint);
        return 1;
    }
    RealtimePlayer player(std::move(device), playbackClock());
    player.startUp(song, options.startTick);

    StopKeys keys;
    player.startStreaming();
    pollStopSignals();
    for (;;) {
        const int ms = player.playPositionMs();
        const std::string line = options.statusLine
                                     ? options.statusLine({ms, player.startFrame(), player.load()})
                                     : positionLine(ms);
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
        if (keys.stopRequested()) break;
        sleepMs(RealtimePlayer::kPassSleepMs);
    }
    player.stopStreaming();
    player.shutdown();
    return 0;
}
