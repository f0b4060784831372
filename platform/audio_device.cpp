// The one place that picks the sound backend, and the ring lock that the backends share.
#include "platform/audio_device.h"

#include <algorithm>
#include <cstring>

#include "platform/sdl_audio_device.h"

// The SDL backend is the only one opened.
std::unique_ptr<AudioDevice> openAudioDevice(std::string& reason) { return SdlAudioDevice::open(reason); }

bool lockRingRange(int16_t* ring, int start, int frames, RingLock& regions) {
    regions = {};
    // Out-of-range requests fail with both regions left empty.
    if (start < 0 || start >= kRingFrames || frames < 1 || frames > kRingFrames) return false;
    // Start 88,000 with 500 frames: the first region takes the 200 frames up to the ring's end,
    // and the second takes the other 300 from frame 0.
    const int firstFrames = std::min(frames, kRingFrames - start);
    regions.first = {ring + static_cast<size_t>(start) * kRingChannels, firstFrames};
    if (frames > firstFrames) regions.second = {ring, frames - firstFrames};
    return true;
}

bool RingWriter::write(const int16_t* samples, int frames) {
    RingLock regions;
    const bool locked = device_.lock(position_, frames, regions);
    if (locked) {
        // Each frame holds two channels of two-byte samples.
        std::memcpy(regions.first.samples, samples, static_cast<size_t>(regions.first.frames) * kRingChannels * 2);
        if (regions.second.frames > 0) {
            std::memcpy(regions.second.samples, samples + static_cast<size_t>(regions.first.frames) * kRingChannels,
                        static_cast<size_t>(regions.second.frames) * kRingChannels * 2);
        }
        device_.unlock(regions);
    }
    // Wraps at kRingFrames, so 88,000 + 500 becomes 300.
    position_ = (position_ + frames) % kRingFrames;
    return locked;
}
