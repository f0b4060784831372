// A sound device for tests: the ring in memory, a play cursor that the test moves, and a
// record of every write in the order the ring received it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/audio_device.h"

class FakeAudioDevice final : public AudioDevice {
public:
    FakeAudioDevice();

    bool lock(int start, int frames, RingLock& regions) override;
    void unlock(const RingLock& regions) override;
    bool play() override;
    int playCursor() const override { return cursor_.load(); }
    void stop() override { playing = false; }

    void setPlayCursor(int frame) { cursor_.store(frame); }
    // Plays `frames` more frames: the cursor moves on, wrapping at the ring's end.
    void advance(int frames) { cursor_.store((cursor_.load() + frames) % kRingFrames); }

    const std::vector<int16_t>& ring() const { return ring_; }

    std::vector<int16_t> written;    // the samples of every unlocked range, in order
    std::vector<int> lockStarts;     // ring frame of every lock
    std::vector<int> lockFrames;     // frames of every lock
    std::function<void()> onLock;    // runs inside every lock, while the range is held
    bool playFails = false;
    bool playing = false;

private:
    std::vector<int16_t> ring_;
    std::atomic<int> cursor_{0};
};
