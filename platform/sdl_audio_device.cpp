// SDL2 backend of the sound device.
#include "platform/sdl_audio_device.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Device period: the cursor moves in steps of about 12 ms.
constexpr int kCallbackFrames = 512;

// Holds back what the audio libraries print on stderr while the device opens (ALSA lists
// every configuration it tried), so that a failure reads as the one line the player prints.
// The held-back text is shown when the device opened after all.
class HeldBackStderr {
public:
    HeldBackStderr() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = file_ != nullptr ? ::dup(STDERR_FILENO) : -1;
        if (saved_ < 0 || ::dup2(::fileno(file_), STDERR_FILENO) < 0) restore();
    }
    ~HeldBackStderr() { restore(); }

    void restore(bool show = false) {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
            if (show) {
                std::rewind(file_);
                char buffer[512];
                size_t n;
                while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) std::fwrite(buffer, 1, n, stderr);
            }
        }
        if (file_ != nullptr) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }

private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

}  // namespace

SdlAudioDevice::SdlAudioDevice() : ring_(static_cast<size_t>(kRingFrames) * kRingChannels, 0) {}

std::unique_ptr<SdlAudioDevice> SdlAudioDevice::open(std::string& reason) {
    HeldBackStderr heldBack;
    // The audio subsystem brings up SDL's events, which would catch SIGINT and SIGTERM for
    // themselves: the player's own handlers are in place already (app/signals.h).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        reason = SDL_GetError();
        return nullptr;
    }
    // From here on the destructor closes what was opened and quits the subsystem.
    std::unique_ptr<SdlAudioDevice> device(new SdlAudioDevice);

    SDL_AudioSpec wanted{};
    wanted.freq = kDeviceFrameRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = kRingChannels;
    wanted.samples = kCallbackFrames;
    wanted.callback = &SdlAudioDevice::fillFromRing;
    wanted.userdata = device.get();
    SDL_AudioSpec obtained{};
    // No allowed changes: SDL converts to the hardware's format instead of changing ours.
    device->device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device->device_ == 0) {
        reason = SDL_GetError();
        return nullptr;
    }
    if (obtained.freq != wanted.freq || obtained.format != wanted.format || obtained.channels != wanted.channels) {
        char text[160];
        std::snprintf(text, sizeof text, "the device offered %d Hz, format 0x%04X, %d channels instead of 44100 Hz, "
                      "signed 16-bit, 2 channels", obtained.freq, obtained.format, obtained.channels);
        reason = text;
        return nullptr;
    }
    heldBack.restore(true);
    return device;
}

SdlAudioDevice::~SdlAudioDevice() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlAudioDevice::lock(int start, int frames, RingLock& regions) {
    return lockRingRange(ring_.data(), start, frames, regions);
}

void SdlAudioDevice::unlock(const RingLock&) { unlocks_.fetch_add(1, std::memory_order_release); }

bool SdlAudioDevice::play() {
    cursor_.store(0, std::memory_order_relaxed);
    SDL_PauseAudioDevice(device_, 0);
    return SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING;
}

int SdlAudioDevice::playCursor() const { return cursor_.load(std::memory_order_acquire); }

void SdlAudioDevice::stop() { SDL_PauseAudioDevice(device_, 1); }

void SdlAudioDevice::fillFromRing(void* self, uint8_t* stream, int bytes) {
    auto* device = static_cast<SdlAudioDevice*>(self);
    device->unlocks_.load(std::memory_order_acquire);
    const int16_t* ring = device->ring_.data();
    int cursor = device->cursor_.load(std::memory_order_relaxed);
    auto* out = reinterpret_cast<int16_t*>(stream);
    const int frameBytes = kRingChannels * static_cast<int>(sizeof(int16_t));
    for (int frames = bytes / frameBytes; frames > 0;) {
        const int n = std::min(frames, kRingFrames - cursor);
        std::memcpy(out, ring + static_cast<size_t>(cursor) * kRingChannels, static_cast<size_t>(n) * frameBytes);
        out += static_cast<size_t>(n) * kRingChannels;
        frames -= n;
        cursor = (cursor + n) % kRingFrames;
    }
    std::memset(stream + bytes / frameBytes * frameBytes, 0, static_cast<size_t>(bytes % frameBytes));
    device->cursor_.store(cursor, std::memory_order_release);
}
