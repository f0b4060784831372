/*
 * Prints songtool's messages on stderr under one quiet flag, and formats lengths and bar spans for
 * them. Errors always print, warnings are dropped only when quiet, and status lines and Progress
 * also need stderr to be a terminal, a test made by watched(). Progress makes that test once, at
 * construction, redraws one line in place with a carriage return, and clears it in finish() or in
 * the destructor. It keeps a reference to the TempoMap, so the map must outlive it.
 */
#include "tools/songtool/console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {
bool quietMode = false;
// Asked anew at each call, so a setQuiet that comes later still takes effect for status lines.
bool watched() { return !quietMode && isatty(STDERR_FILENO) == 1; }
}  // namespace

void setQuiet(bool quiet) { quietMode = quiet; }
bool quiet() { return quietMode; }

void printError(const std::string& message) { std::fprintf(stderr, "songtool: %s\n", message.c_str()); }

void printWarning(const std::string& message) {
    if (!quietMode) std::fprintf(stderr, "warning: %s\n", message.c_str());
}

void printStatus(const std::string& message) {
    if (watched()) std::fprintf(stderr, "%s\n", message.c_str());
}

std::string clockTime(int64_t frames) {
    // Tenths of a second, rounded once, so that 59.96 s shows as 1:00.0 and not 0:60.0.
    const int64_t tenths = (frames * 10 + 22050) / 44100;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                  static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
    return text;
}

std::string barSpan(const TempoMap& tempo, int64_t start, int64_t ticks) {
    // A span of 0 ticks is counted as one tick, so the last bar is the bar of `start` itself and
    // never comes before the first.
    const int64_t first = tempo.barOfTick(start).bar, last = tempo.barOfTick(start + std::max<int64_t>(ticks, 1) - 1).bar;
    if (first == last) return "bar " + std::to_string(first);
    return "bars " + std::to_string(first) + "-" + std::to_string(last);
}

Progress::Progress(std::string label, const TempoMap& tempo, int64_t from, int64_t to)
    : label_(std::move(label)), tempo_(tempo), from_(from), to_(to), enabled_(watched()) {}

Progress::~Progress() { finish(); }

void Progress::update(int64_t tick) {
    if (!enabled_) return;
    // When `to_` is not past `from_` there is nothing to divide by, and the display shows 100%.
    const int percent = to_ > from_ ? static_cast<int>((tick - from_) * 100 / (to_ - from_)) : 100;
    const int64_t bar = tempo_.barOfTick(tick).bar;
    // Ticks within the same bar and the same whole percent draw nothing, which keeps writes to the
    // terminal few.
    if (percent == lastPercent_ && bar == lastBar_) return;
    lastPercent_ = percent;
    lastBar_ = bar;
    // `to_` is exclusive, so the last bar is the one holding tick to_ - 1.
    const int64_t lastBar = tempo_.barOfTick(to_ > 0 ? to_ - 1 : 0).bar;
    std::fprintf(stderr, "\r%s: bar %lld of %lld, %3d%% ", label_.c_str(), static_cast<long long>(bar),
                 static_cast<long long>(lastBar), percent);
    std::fflush(stderr);
}

void Progress::finish() {
    // A display that was never drawn has nothing to clear. Resetting lastPercent_ to -1 makes a
    // later call, such as the destructor's, do nothing.
    if (!enabled_ || lastPercent_ < 0) return;
    // Clear the line, so that what follows starts clean.
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    lastPercent_ = -1;
}
