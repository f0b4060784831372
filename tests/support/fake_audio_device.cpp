// Test double of the sound device.
#include "support/fake_audio_device.h"

// Both vectors start zeroed. A ring frame that no unlock has marked counts as stale the first time
// the cursor plays it.
FakeAudioDevice::FakeAudioDevice()
    : ring_(static_cast<size_t>(kRingFrames) * kRingChannels, 0), fresh_(static_cast<size_t>(kRingFrames), 0) {}

// The lock is recorded before lockRingRange runs, so a lock that fails is still recorded. onLock
// runs after the range is taken, whatever the result.
bool FakeAudioDevice::lock(int start, int frames, RingLock& regions) {
    if (recordWrites) {
        lockStarts.push_back(start);
        lockFrames.push_back(frames);
    }
    const bool locked = lockRingRange(ring_.data(), start, frames, regions);
    if (onLock) onLock();
    return locked;
}

void FakeAudioDevice::unlock(const RingLock& regions) {
    for (const RingRegion& region : {regions.first, regions.second}) {
        if (region.frames <= 0 || region.samples == nullptr) continue;
        // The region's first frame is its pointer's distance from the ring start divided by the
        // channel count. Every frame it covers is then marked fresh.
        const size_t first = static_cast<size_t>(region.samples - ring_.data()) / kRingChannels;
        std::fill_n(fresh_.begin() + static_cast<std::ptrdiff_t>(first), region.frames, uint8_t{1});
        if (recordWrites) {
            written.insert(written.end(), region.samples, region.samples + static_cast<size_t>(region.frames) * kRingChannels);
        }
    }
}

bool FakeAudioDevice::play() {
    if (playFails) return false;
    // Starting play always resets the cursor to frame 0.
    cursor_.store(0);
    playing = true;
    return true;
}

void FakeAudioDevice::advance(int frames) {
    int cursor = cursor_.load();
    for (int f = 0; f < frames; ++f) {
        const size_t at = static_cast<size_t>(cursor);
        heard.insert(heard.end(), ring_.begin() + static_cast<std::ptrdiff_t>(at * kRingChannels),
                     ring_.begin() + static_cast<std::ptrdiff_t>((at + 1) * kRingChannels));
        // Playing a frame clears its mark. A second pass over the same frame counts as stale
        // unless an unlock has written it again in between. The cursor wraps from kRingFrames - 1
        // to 0.
        if (fresh_[at] == 0) ++staleFrames;
        fresh_[at] = 0;
        cursor = (cursor + 1) % kRingFrames;
    }
    cursor_.store(cursor);
}
