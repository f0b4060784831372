// Playing states of one song kept at ticks, to start rendering from: a list in tick order within
// a memory budget. It starts no thread and takes no lock; its owner fills it as the song renders.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/engine.h"

class Checkpoints {
public:
    struct Checkpoint {
        int tick = 0;
        std::shared_ptr<const PlaybackState> state;
        size_t bytes = 0;
    };

    // One checkpoint every `ticksApart` ticks, tick 0 among them. When the kept states outgrow
    // `budgetBytes`, every other one is let go and the spacing doubles (tick 0 always stays).
    Checkpoints(int ticksApart, size_t budgetBytes);

    // True when `tick` is one to keep and lies after the newest kept.
    bool wants(int tick) const;
    // Keeps `state` (Engine::checkpoint()) for `tick`, if wanted.
    void add(int tick, std::shared_ptr<const PlaybackState> state);
    // The newest at or before `tick`; nullptr when none is.
    const Checkpoint* newestAtOrBefore(int tick) const;
    // Lets go of the checkpoints after `tick`.
    void dropAfter(int tick);

    // The oldest and the newest kept (the list must not be empty).
    const Checkpoint& oldest() const { return list_.front(); }
    const Checkpoint& newest() const { return list_.back(); }
    bool empty() const { return list_.empty(); }
    size_t count() const { return list_.size(); }
    int newestTick() const { return list_.empty() ? -1 : list_.back().tick; }
    size_t bytes() const { return bytes_; }
    size_t budgetBytes() const { return budgetBytes_; }
    int ticksApart() const { return ticksApart_; }

private:
    int ticksApart_;
    size_t budgetBytes_;
    size_t bytes_ = 0;
    std::vector<Checkpoint> list_;
};
