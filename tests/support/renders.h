// Rendering songs in tests: the offline loop into memory, and ticks of the float mix.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "platform/sample_output.h"

// Keeps every frame written to it, in order.
class PcmRecorder final : public SampleOutput {
public:
    bool write(const int16_t* samples, int frames) override {
        this->samples.insert(this->samples.end(), samples, samples + 2 * static_cast<size_t>(frames));
        return true;
    }
    std::vector<int16_t> samples;  // interleaved stereo
};

// The whole song through the offline loop from a fresh engine (`factory` builds its machines
// when given): 16-bit interleaved stereo.
std::vector<int16_t> renderOffline(const SongDescription& song, const MachineFactory& factory = {});

// The next `ticks` ticks of `engine` through renderTick, 16-bit interleaved stereo.
std::vector<int16_t> renderTicks(Engine& engine, int ticks);

// Starts the next tick and renders it whole in one block: the Master's float mix.
std::vector<float> mixOfNextTick(Engine& engine);
