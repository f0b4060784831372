// A sound device for tests: the ring in memory, a play cursor that the test moves, a record of
// every write in the order the ring received it, and of what the cursor played.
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
    // Plays `frames` more frames: the cursor moves on, wrapping at the ring's end, and what it
    // passes is heard.
    void advance(int frames);

    const std::vector<int16_t>& ring() const { return ring_; }

    // Unless recordWrites is off: the samples of every unlocked range in order, and where and
    // how long every lock was.
    std::vector<int16_t> written;
    std::vector<int> lockStarts;
    std::vector<int> lockFrames;
    std::vector<int16_t> heard;      // what the cursor played, in order
    // Frames played that nothing had written since the cursor last passed them: the ring ran
    // dry and played old material again.
    int64_t staleFrames = 0;
    std::function<void()> onLock;    // runs inside every lock, while the range is held
    bool recordWrites = true;
    bool playFails = false;
    bool playing = false;

private:
    std::vector<int16_t> ring_;
    std::vector<uint8_t> fresh_;     // per ring frame: written since last played
    std::atomic<int> cursor_{0};
};
