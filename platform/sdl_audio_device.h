// The sound device on SDL2: the ring lives in memory and SDL's audio callback copies it out
// at the play cursor, so SDL carries it to PipeWire, PulseAudio or ALSA.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_device.h"

class SdlAudioDevice final : public AudioDevice {
public:
    // Opens the default device for exactly 44,100 Hz, signed 16-bit, stereo; SDL converts
    // when the hardware runs another format. Null on failure, with SDL's reason.
    static std::unique_ptr<SdlAudioDevice> open(std::string& reason);
    ~SdlAudioDevice() override;
    SdlAudioDevice(const SdlAudioDevice&) = delete;
    SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;

    bool lock(int start, int frames, RingLock& regions) override;
    void unlock(const RingLock& regions) override;
    bool play() override;
    int playCursor() const override;
    void stop() override;

private:
    SdlAudioDevice();
    // SDL's audio thread: copies `bytes` from the ring at the cursor and advances it.
    static void fillFromRing(void* self, uint8_t* stream, int bytes);

    std::vector<int16_t> ring_;
    std::atomic<int32_t> cursor_{0};
    // Bumped by every unlock, read by the callback: publishes the written frames to it.
    std::atomic<uint32_t> unlocks_{0};
    uint32_t device_ = 0;
};
