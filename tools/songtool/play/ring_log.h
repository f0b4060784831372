// What the sound device's ring holds, stretch by stretch: from which ring counter on it holds
// which song frames (playing on, standing still while paused, or silent after the end), and in
// which lap of a loop. The streaming thread writes it; any thread reads it (the position
// display) through atomics. Ring counters run on without wrapping.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

class RingLog {
public:
    enum class State { Playing, Paused, Ended };
    struct Place {
        int64_t songFrame = 0;
        State state = State::Playing;
        int lap = 0;
    };

    // A new stretch from `counter` on; a wrap (a loop turning back) starts the next lap.
    void record(int64_t counter, int64_t songFrame, State state, bool wrap = false);
    // Forgets the stretches from `counter` on: the ring is written anew there.
    void forgetFrom(int64_t counter);
    bool empty() const { return count_.load() == 0; }
    // The lap of the newest stretch (streaming thread).
    int lap() const { return lap_; }
    // What the ring holds at `counter`; nothing before the oldest stretch kept.
    std::optional<Place> at(int64_t counter) const;
    // The earliest ring counter from `earliest` to `written` at which lap `lap` holds
    // `songFrame`. The end of a stretch counts (the song would have gone on there) unless a
    // loop turns back there: `looping`, and for the newest stretch, `holding` at the loop's end.
    std::optional<int64_t> find(int64_t songFrame, int lap, int64_t earliest, int64_t written, bool looping,
                                bool holding) const;

private:
    struct Stretch {
        std::atomic<int64_t> counter{0};
        std::atomic<int64_t> songFrame{0};
        std::atomic<int> state{0};
        std::atomic<bool> wrap{false};
        std::atomic<int> lap{0};
    };
    static constexpr int kKept = 32;

    const Stretch& stretch(int64_t index) const { return stretches_[static_cast<size_t>(index % kKept)]; }

    std::array<Stretch, kKept> stretches_{};
    std::atomic<int64_t> count_{0};
    int lap_ = 0;
};
