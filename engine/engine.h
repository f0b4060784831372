// The playback state: tempo, machine graph, master track and mix buffers, and the clockwork
// that advances ticks, runs the graph and converts the Master's mix to 16-bit samples.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/machine.h"
#include "engine/song_image.h"

inline constexpr int kMixBufferFrames = kMaxFramesPerTick;

class Engine {
public:
    Engine() = default;
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Reads a trusted image in place (no checks) and creates one machine per slot, in slot order.
    void loadSong(const uint8_t* image);
    void allocateMixBuffers();
    void freeMixBuffers();

    // One tick: every machine's tick in slot order, then the master row; sets framesPerTick.
    void advanceTick();
    // Renders `frames` (1..88,200) frames of the Master's mix into out (2 × frames floats).
    void renderBlock(float* out, int frames);
    // Float samples to 16-bit with the master volume, rounded to nearest even and clamped.
    void toPcm16(const float* in, int16_t* out, int count) const;

    // Stems: a slot whose sends are muted still feeds its targets, at level 0.
    void setSendsMuted(int slot, bool muted);

    int bpm = 0;
    int tpb = 0;
    int framesPerTick = 0;
    int tickCount = 0;
    int machineCount = 0;
    const uint8_t* machineTypes = nullptr;
    const uint8_t* workOrder = nullptr;
    int connectionCount = 0;
    const uint8_t* connections = nullptr;  // connectionCount records of {source, target, amount}
    std::vector<std::unique_ptr<Machine>> machines;
    std::vector<int> firstRow;
    std::vector<int> lastRow;
    int masterRows = 0;
    const uint8_t* masterVolumeColumn = nullptr;
    const uint8_t* masterTpbColumn = nullptr;
    const uint8_t* masterBpmColumn = nullptr;
    uint8_t masterVolume = 254;
    int songPosition = 0;

    float* mixBuffer(int slot) { return mixBuffers_.data() + static_cast<size_t>(slot) * kMixBufferFrames * 2; }

private:
    bool isWorked(int slot) const;
    void recomputeTickLength();

    std::vector<float> mixBuffers_;
    std::vector<int> hasInput_;
    std::vector<float> connectionGains_;  // amount / 255 as float32, 0 for muted sends
    std::vector<uint8_t> sendsMuted_;
};

// Engine start-up in its fixed order: wave tables, curve tables, noise table, the song, the
// mix buffers. The order decides which random draws land in which table and voice.
void startEngine(Engine& engine, const uint8_t* image);
