/*
 * Keeps the newest kKept stretches in a fixed array: stretch number s lives in slot s % kKept, and
 * count_ says how many have been recorded, so each new one overwrites the oldest. record fills a
 * slot before it raises count_; forgetFrom lowers count_ to drop stretches. at and find read only
 * the slots that count_ still covers.
 */
#include "tools/songtool/play/ring_log.h"

#include <algorithm>

// A wrap raises lap_ before it is stored, so the stretch that starts the new lap already carries
// its number.
void RingLog::record(int64_t counter, int64_t songFrame, State state, bool wrap) {
    const int64_t count = count_.load();
    if (wrap) ++lap_;
    Stretch& next = stretches_[static_cast<size_t>(count % kKept)];
    next.counter.store(counter);
    next.songFrame.store(songFrame);
    next.state.store(static_cast<int>(state));
    next.wrap.store(wrap);
    next.lap.store(lap_);
    count_.store(count + 1);
}

void RingLog::forgetFrom(int64_t counter) {
    int64_t count = count_.load();
    while (count > 0 && stretch(count - 1).counter.load() >= counter) --count;
    count_.store(count);
    if (count > 0) lap_ = stretch(count - 1).lap.load();
}

std::optional<RingLog::Place> RingLog::at(int64_t counter) const {
    const int64_t count = count_.load();
    for (int64_t s = count - 1; s >= 0 && s >= count - kKept; --s) {
        const Stretch& held = stretch(s);
        const int64_t start = held.counter.load();
        if (start > counter) continue;
        const auto state = static_cast<State>(held.state.load());
        // Only a playing stretch moves on with the counter: a stretch at counter 1000 from frame
        // 5000 gives frame 5200 at counter 1200, while a paused or ended one stays at 5000.
        return Place{held.songFrame.load() + (state == State::Playing ? counter - start : 0), state, held.lap.load()};
    }
    return std::nullopt;
}

std::optional<int64_t> RingLog::find(int64_t songFrame, int lap, int64_t earliest, int64_t written, bool looping,
                                     bool holding) const {
    const int64_t count = count_.load();
    for (int64_t s = std::max<int64_t>(0, count - kKept); s < count; ++s) {
        const Stretch& held = stretch(s);
        if (held.lap.load() != lap || held.state.load() != static_cast<int>(State::Playing)) continue;
        if (songFrame < held.songFrame.load()) continue;
        const bool newest = s + 1 == count;
        const int64_t end = newest ? written : stretch(s + 1).counter.load();
        const bool turnsBack = looping && (newest ? holding : stretch(s + 1).wrap.load());
        // Assumes the frames run on unbroken from the stretch's start: a stretch at counter 100
        // from frame 0 holds frame 50 at counter 150, provided that lies within [earliest, end].
        const int64_t at = held.counter.load() + (songFrame - held.songFrame.load());
        if (at < earliest || at > end || (at == end && turnsBack)) continue;
        return at;
    }
    return std::nullopt;
}
