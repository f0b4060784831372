// Console input for live playback, polled by the display loop.
#include "app/keyboard.h"

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

namespace {

constexpr uint8_t kEscape = 0x1B;

volatile std::sig_atomic_t stopSignalled = 0;

// The terminal's own settings and ours, for the suspend handler.
termios savedMode{};
termios rawMode{};

struct sigaction previousInterrupt, previousTerminate, previousSuspend;

void install(int signal, void (*handler)(int), struct sigaction& previous) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, &previous);
}

void onStopSignal(int) { stopSignalled = 1; }

// Ctrl+Z: the shell gets its terminal settings back while playback is suspended, and the
// player takes its own again when it continues.
void onSuspend(int) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    struct sigaction ours {};
    install(SIGTSTP, SIG_DFL, ours);
    sigset_t suspend;
    sigemptyset(&suspend);
    sigaddset(&suspend, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &suspend, nullptr);
    ::raise(SIGTSTP);  // stops here until SIGCONT
    ::sigaction(SIGTSTP, &ours, nullptr);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &rawMode);
}

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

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
    stopSignalled = 0;
    install(SIGINT, onStopSignal, previousInterrupt);
    install(SIGTERM, onStopSignal, previousTerminate);
    // A background job must not touch the terminal (it would be stopped for it): it is
    // treated like input that is not a terminal.
    terminal_ = ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp() &&
                ::tcgetattr(STDIN_FILENO, &savedMode) == 0;
    if (!terminal_) return;
    // Keys arrive one by one without echo; reads return at once; Ctrl+C still signals.
    rawMode = savedMode;
    rawMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    rawMode.c_cc[VMIN] = 0;
    rawMode.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &rawMode);
    install(SIGTSTP, onSuspend, previousSuspend);
}

StopKeys::~StopKeys() {
    if (terminal_) {
        ::sigaction(SIGTSTP, &previousSuspend, nullptr);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    }
    ::sigaction(SIGTERM, &previousTerminate, nullptr);
    ::sigaction(SIGINT, &previousInterrupt, nullptr);
}

bool StopKeys::signalled() const { return stopSignalled != 0; }

std::string StopKeys::readInput() {
    std::string input;
    if (!terminal_) return input;
    char bytes[64];
    ssize_t count;
    while ((count = ::read(STDIN_FILENO, bytes, sizeof bytes)) > 0) input.append(bytes, static_cast<size_t>(count));
    return input;
}

bool StopKeys::stopRequested() {
    if (stopSignalled) return true;
    if (!terminal_) return false;
    const int64_t now = nowMs();
    uint8_t bytes[64];
    ssize_t count;
    while ((count = ::read(STDIN_FILENO, bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) escape_.byteRead(bytes[i], now);
    }
    return escape_.loneEscape(now);
}
