// The sound device as the live player sees it: a looping two-second ring of 16-bit stereo
// frames at 44,100 Hz, written in place behind a play cursor that the device advances.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sample_output.h"

inline constexpr int kDeviceFrameRate = 44100;
inline constexpr int kRingFrames = 2 * kDeviceFrameRate;  // two seconds: the playback latency
inline constexpr int kRingChannels = 2;

// A writable stretch of the ring: `frames` interleaved stereo frames at `samples`.
struct RingRegion {
    int16_t* samples = nullptr;
    int frames = 0;
};

// A locked range of the ring. The second region exists (frames > 0) only when the range
// wraps past the ring's end; it then starts at the ring's first frame.
struct RingLock {
    RingRegion first;
    RingRegion second;
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;  // stops playback and releases the device

    // Locks `frames` (1..kRingFrames) frames from ring frame `start` (0..kRingFrames - 1)
    // for writing. False when the range cannot be locked; the regions are then empty.
    virtual bool lock(int start, int frames, RingLock& regions) = 0;
    // The written frames become audible when the play cursor reaches them.
    virtual void unlock(const RingLock& regions) = 0;
    // Starts playing the ring from its first frame, repeating it until stop().
    virtual bool play() = 0;
    // The ring frame the device plays next (0..kRingFrames - 1); every frame before it, back to
    // the previous lap, has been played and may be written again.
    virtual int playCursor() const = 0;
    virtual void stop() = 0;
};

// Opens the default sound device, not yet playing. On failure returns null and puts the
// audio layer's reason into `reason`.
std::unique_ptr<AudioDevice> openAudioDevice(std::string& reason);

// The lock of a ring held in memory: splits [start, start + frames) at the ring's end.
bool lockRingRange(int16_t* ring, int start, int frames, RingLock& regions);

// Writes frames into the device's ring, each write where the last one ended. The position
// moves on even when a range cannot be locked, so that the timing holds.
class RingWriter final : public SampleOutput {
public:
    explicit RingWriter(AudioDevice& device) : device_(device) {}
    bool write(const int16_t* samples, int frames) override;
    int position() const { return position_; }

private:
    AudioDevice& device_;
    int position_ = 0;
};
