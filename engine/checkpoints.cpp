// Thinning keeps the spacing regular: after a doubling, the checkpoints left are exactly those
// at multiples of the new spacing.
#include "engine/checkpoints.h"

#include <algorithm>
#include <climits>

Checkpoints::Checkpoints(int ticksApart, size_t budgetBytes)
    : ticksApart_(std::max(1, ticksApart)), budgetBytes_(budgetBytes) {}

bool Checkpoints::wants(int tick) const { return tick >= 0 && tick % ticksApart_ == 0 && tick > newestTick(); }

void Checkpoints::add(int tick, std::shared_ptr<const PlaybackState> state) {
    if (!wants(tick) || state == nullptr) return;
    const size_t bytes = state->bytes();
    list_.push_back({tick, std::move(state), bytes});
    bytes_ += bytes;
    // Each doubling lets go of every other checkpoint; once the spacing passes the newest
    // tick, tick 0 alone is left.
    while (bytes_ > budgetBytes_ && list_.size() > 1) {
        ticksApart_ = ticksApart_ <= INT_MAX / 2 ? ticksApart_ * 2 : INT_MAX;
        std::erase_if(list_, [&](const Checkpoint& c) { return c.tick != 0 && c.tick % ticksApart_ != 0; });
        bytes_ = 0;
        for (const Checkpoint& c : list_) bytes_ += c.bytes;
    }
}

const Checkpoints::Checkpoint* Checkpoints::newestAtOrBefore(int tick) const {
    const auto after = std::upper_bound(list_.begin(), list_.end(), tick, [](int t, const Checkpoint& c) { return t < c.tick; });
    return after == list_.begin() ? nullptr : &*(after - 1);
}

void Checkpoints::dropAfter(int tick) {
    while (!list_.empty() && list_.back().tick > tick) {
        bytes_ -= list_.back().bytes;
        list_.pop_back();
    }
}
