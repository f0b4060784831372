// The one place that picks the sound backend, and the ring lock that the backends share.
#include "app/audio_device.h"

#include <algorithm>

#include "app/sdl_audio_device.h"

std::unique_ptr<AudioDevice> openAudioDevice(std::string& reason) { return SdlAudioDevice::open(reason); }

bool lockRingRange(int16_t* ring, int start, int frames, RingLock& regions) {
    regions = {};
    if (start < 0 || start >= kRingFrames || frames < 1 || frames > kRingFrames) return false;
    const int firstFrames = std::min(frames, kRingFrames - start);
    regions.first = {ring + static_cast<size_t>(start) * kRingChannels, firstFrames};
    if (frames > firstFrames) regions.second = {ring, frames - firstFrames};
    return true;
}
