// Test double of the sound device.
#include "support/fake_audio_device.h"

FakeAudioDevice::FakeAudioDevice() : ring_(static_cast<size_t>(kRingFrames) * kRingChannels, 0) {}

bool FakeAudioDevice::lock(int start, int frames, RingLock& regions) {
    lockStarts.push_back(start);
    lockFrames.push_back(frames);
    const bool locked = lockRingRange(ring_.data(), start, frames, regions);
    if (onLock) onLock();
    return locked;
}

void FakeAudioDevice::unlock(const RingLock& regions) {
    for (const RingRegion& region : {regions.first, regions.second}) {
        written.insert(written.end(), region.samples, region.samples + static_cast<size_t>(region.frames) * kRingChannels);
    }
}

bool FakeAudioDevice::play() {
    if (playFails) return false;
    cursor_.store(0);
    playing = true;
    return true;
}
