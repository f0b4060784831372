// The console keys of live playback: a lone Escape stops it, and so do Ctrl+C and SIGTERM;
// Ctrl+Z suspends it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/counter_clock.h"

// Tells a lone Escape from the Escape that starts the byte sequence of another key (arrows,
// function keys, Alt combinations): a sequence follows its Escape within a few milliseconds.
class EscapeDetector {
public:
    static constexpr int64_t kSequenceGapMs = 30;

    // A byte read from the console at time nowMs.
    void byteRead(uint8_t byte, int64_t nowMs);
    // True once an Escape has waited kSequenceGapMs with nothing after it.
    bool loneEscape(int64_t nowMs) const;

private:
    bool escapePending_ = false;
    bool lone_ = false;
    int64_t escapeTimeMs_ = 0;
};

// Puts the console into non-canonical, no-echo input for the life of the object (also across
// Ctrl+Z, see app/signals.h, whose installLiveSignals must have run). When standard input is
// not a terminal, or playback runs in the background, only the signals stop playback.
class StopKeys {
public:
    StopKeys();
    ~StopKeys();  // restores the terminal settings
    StopKeys(const StopKeys&) = delete;
    StopKeys& operator=(const StopKeys&) = delete;

    // Reads what is waiting in the console input; true when playback should stop.
    bool stopRequested();
    // True once SIGINT or SIGTERM came.
    bool signalled() const;
    // The bytes waiting in the console input (none when it is not a terminal), for programs
    // that decode more keys than Escape.
    std::string readInput();

private:
    bool terminal_ = false;
    EscapeDetector escape_;
};

// The steady clock without the time that playback spent suspended by Ctrl+Z: the position
// display goes on from where it stopped.
const CounterClock& playbackClock();
