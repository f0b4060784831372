// Signal handlers. A handler may run on any thread (SDL's among them): what it touches is a
// lock-free atomic or a buffer published by one, and every call it makes is async-signal-safe
// (write, unlink, tcsetattr, tcgetpgrp, sigaction, raise, _exit).
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/output_file.h"

namespace {

constexpr int kEndingSignals[] = {SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

std::atomic<int> stopSignal{0};
std::atomic<int> stopsPolled{0};
std::atomic<int> progressLineOpen{0};

// Written while terminalHeld is 0, read while it is 1.
termios savedMode{};
termios rawMode{};
std::atomic<int> terminalHeld{0};
std::atomic<int> terminalIsRaw{0};
std::atomic<int64_t> suspendedNs{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);

// The actions in force before ours, by signal number: an ending signal goes on to its own.
struct sigaction earlier[NSIG];

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void writeText(int fd, const char* text) {
    for (size_t left = std::strlen(text); left > 0;) {
        const ssize_t n = write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void restoreTerminal() {
    if (terminalIsRaw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
        terminalIsRaw = 0;
    }
}

// Raw input again, but only in the foreground: a background job that set the console would be
// stopped for it, and the console is the shell's then.
void resumeTerminal() {
    if (terminalHeld && !terminalIsRaw && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
        tcsetattr(STDIN_FILENO, TCSANOW, &rawMode);
        terminalIsRaw = 1;
    }
}

void setAction(int signal, void (*handler)(int), struct sigaction* previous = nullptr) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, previous);
}

void onEndingSignal(int signal, siginfo_t* info, void*) {
    removePendingOutput();
    restoreTerminal();
    sigaction(signal, &earlier[signal], nullptr);
    // A fault comes back by itself when the instruction runs again; any other signal is sent
    // again, and arrives when this handler returns.
    const bool fault = (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL) &&
                       info != nullptr && info->si_code > 0;
    if (!fault) raise(signal);
}

void installEndingSignals() {
    // Once: a second install would take our own handler for the earlier one.
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signal : kEndingSignals) {
        struct sigaction action {};
        action.sa_sigaction = onEndingSignal;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(signal, nullptr, &earlier[signal]);
        if (earlier[signal].sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
    }
}

const char* messagePrefix = "";

void onLiveStop(int signal) {
    stopSignal = signal;
    if (!stopsPolled) {
        restoreTerminal();
        _exit(0);
    }
}

void onRenderStop(int signal) {
    const char* target = pendingOutputTarget();
    removePendingOutput();
    if (progressLineOpen) writeText(STDOUT_FILENO, "\n");
    if (target != nullptr) {
        writeText(STDERR_FILENO, messagePrefix);
        writeText(STDERR_FILENO, target);
        writeText(STDERR_FILENO, signal == SIGINT ? ": not written: stopped by SIGINT\n" : ": not written: stopped by SIGTERM\n");
    }
    _exit(128 + signal);
}

// Ctrl+Z: the shell gets its console settings back while playback is suspended, and playback
// takes its own again when it continues in the foreground. The time spent stopped is counted,
// so that the position display goes on from where it stopped.
void onSuspend(int) {
    const int savedErrno = errno;
    const int64_t start = monotonicNs();
    restoreTerminal();
    struct sigaction ours {};
    setAction(SIGTSTP, SIG_DFL, &ours);
    sigset_t suspend;
    sigemptyset(&suspend);
    sigaddset(&suspend, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &suspend, nullptr);
    raise(SIGTSTP);  // stops here until SIGCONT (at once, when no shell could continue it)
    sigaction(SIGTSTP, &ours, nullptr);
    suspendedNs.fetch_add(monotonicNs() - start);
    resumeTerminal();
    errno = savedErrno;
}

// Also after SIGSTOP, and after a job put into the background and brought back.
void onContinue(int) {
    const int savedErrno = errno;
    resumeTerminal();
    errno = savedErrno;
}

}  // namespace

void installLiveSignals() {
    stopSignal = 0;
    stopsPolled = 0;
    installEndingSignals();
    setAction(SIGINT, onLiveStop);
    setAction(SIGTERM, onLiveStop);
}

void pollStopSignals() { stopsPolled = 1; }

bool stopSignalled() { return stopSignal != 0; }

void installRenderSignals() {
    installEndingSignals();
    setAction(SIGINT, onRenderStop);
    setAction(SIGTERM, onRenderStop);
}

void setProgressLineOpen(bool open) { progressLineOpen = open ? 1 : 0; }

void holdTerminal(const termios& saved, const termios& raw) {
    if (terminalHeld) return;
    savedMode = saved;
    rawMode = raw;
    terminalHeld = 1;
    // No suspend between taking the console and knowing how to give it back.
    sigset_t suspend, previous;
    sigemptyset(&suspend);
    sigaddset(&suspend, SIGTSTP);
    pthread_sigmask(SIG_BLOCK, &suspend, &previous);
    resumeTerminal();
    setAction(SIGTSTP, onSuspend);
    setAction(SIGCONT, onContinue);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void releaseTerminal() {
    terminalHeld = 0;
    setAction(SIGTSTP, SIG_DFL);
    setAction(SIGCONT, SIG_DFL);
    restoreTerminal();
}

bool terminalRaw() { return terminalIsRaw != 0; }

int64_t suspendedNanoseconds() { return suspendedNs.load(); }

void setMessagePrefix(const char* prefix) { messagePrefix = prefix; }
