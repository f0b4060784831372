// Console input for live playback, polled by the display loop.
#include "platform/keyboard.h"

#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "platform/signals.h"

namespace {

constexpr uint8_t kEscape = 0x1B;

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class PlaybackClock final : public CounterClock {
public:
    int64_t now() const override {
        const CounterClock& steady = steadyCounterClock();
        return steady.now() - suspendedNanoseconds() * steady.frequency() / 1'000'000'000;
    }
    int64_t frequency() const override { return steadyCounterClock().frequency(); }
};

}  // namespace

void EscapeDetector::byteRead(uint8_t byte, int64_t nowMs) {
    if (escapePending_) {
        escapePending_ = false;
        if (nowMs - escapeTimeMs_ <= kSequenceGapMs) return;  // continues a key sequence: swallowed
        lone_ = true;
    }
    if (byte == kEscape) {
        escapePending_ = true;
        escapeTimeMs_ = nowMs;
    }
}

bool EscapeDetector::loneEscape(int64_t nowMs) const {
    return lone_ || (escapePending_ && nowMs - escapeTimeMs_ > kSequenceGapMs);
}

StopKeys::StopKeys() {
    termios saved{};
    // A background job must not touch the terminal (it would be stopped for it): it is
    // treated like input that is not a terminal.
    terminal_ = ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp() &&
                ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (!terminal_) return;
    // Keys arrive one by one without echo; reads return at once; Ctrl+C still signals.
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    holdTerminal(saved, raw);
}

StopKeys::~StopKeys() {
    if (terminal_) releaseTerminal();
}

bool StopKeys::signalled() const { return stopSignalled(); }

std::string StopKeys::readInput() {
    std::string input;
    // Suspended into the background, the console is the shell's: no reads until it is ours again.
    if (!terminal_ || !terminalRaw()) return input;
    char bytes[64];
    ssize_t count;
    while ((count = ::read(STDIN_FILENO, bytes, sizeof bytes)) > 0) input.append(bytes, static_cast<size_t>(count));
    return input;
}

bool StopKeys::stopRequested() {
    if (stopSignalled()) return true;
    // Suspended into the background, the console is the shell's: no reads until it is ours again.
    if (!terminal_ || !terminalRaw()) return false;
    const int64_t now = nowMs();
    uint8_t bytes[64];
    ssize_t count;
    while ((count = ::read(STDIN_FILENO, bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) escape_.byteRead(bytes[i], now);
    }
    return escape_.loneEscape(now);
}

const CounterClock& playbackClock() {
    static const PlaybackClock clock;
    return clock;
}
