#include "tools/songtool/console.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace {
bool quietMode = false;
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

Progress::Progress(std::string label, const TempoMap& tempo, int64_t from, int64_t to)
    : label_(std::move(label)), tempo_(tempo), from_(from), to_(to), enabled_(watched()) {}

Progress::~Progress() { finish(); }

void Progress::update(int64_t tick) {
    if (!enabled_) return;
    const int percent = to_ > from_ ? static_cast<int>((tick - from_) * 100 / (to_ - from_)) : 100;
    const int64_t bar = tempo_.barOfTick(tick).bar;
    if (percent == lastPercent_ && bar == lastBar_) return;
    lastPercent_ = percent;
    lastBar_ = bar;
    const int64_t lastBar = tempo_.barOfTick(to_ > 0 ? to_ - 1 : 0).bar;
    std::fprintf(stderr, "\r%s: bar %lld of %lld, %3d%% ", label_.c_str(), static_cast<long long>(bar),
                 static_cast<long long>(lastBar), percent);
    std::fflush(stderr);
}

void Progress::finish() {
    if (!enabled_ || lastPercent_ < 0) return;
    // Clear the line, so that what follows starts clean.
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    lastPercent_ = -1;
}
