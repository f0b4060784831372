// songtool's messages: the command's results go to stdout; errors, warnings, status and
// progress go to stderr. Status and progress are for a person watching: they are shown only
// when stderr is a terminal. -q silences warnings, status and progress.
#pragma once

#include <cstdint>
#include <string>

#include "song/tempo_map.h"

// Exit codes: 0 done, 1 a bad input or a failure while running, 2 a bad command line.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

void setQuiet(bool quiet);
bool quiet();

// "songtool: MESSAGE" on stderr, always.
void printError(const std::string& message);
// "warning: MESSAGE" on stderr unless quiet.
void printWarning(const std::string& message);
// MESSAGE on stderr when it is a terminal, unless quiet.
void printStatus(const std::string& message);

// A length of sound as minutes and seconds to a tenth: "3:55.2".
std::string clockTime(int64_t frames);

// The bars that ticks [start, start + ticks) touch: "bars 9-16", or "bar 13" within one bar.
std::string barSpan(const TempoMap& tempo, int64_t start, int64_t ticks);

// A one-line progress display on stderr for a render from tick `from` to tick `to`: the bar
// and the share done, redrawn when either changes, cleared when done.
class Progress {
public:
    Progress(std::string label, const TempoMap& tempo, int64_t from, int64_t to);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The tick about to be rendered.
    void update(int64_t tick);
    void finish();

    bool shown() const { return enabled_; }

private:
    std::string label_;
    const TempoMap& tempo_;
    int64_t from_, to_;
    bool enabled_;
    int lastPercent_ = -1;
    int64_t lastBar_ = -1;
};
