// Loader, tick step, mixing graph and sample conversion.
#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/curve_tables.h"
#include "dsp/float32.h"
#include "dsp/noise_table.h"
#include "dsp/wave_tables.h"
#include "engine/machine_factory.h"

namespace {

int readU16(const uint8_t* p) { return p[0] | p[1] << 8; }

uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

// Bytes of the sample records of a sampler block, starting at its count byte.
size_t sampleRecordsSize(const uint8_t* countByte) {
    size_t size = 1;
    for (int r = 0; r < countByte[0]; ++r) size += kSampleRecordHeaderBytes + readU32(countByte + size + 1);
    return size;
}

}  // namespace

Engine::~Engine() = default;

void Engine::loadSong(const uint8_t* image) {
    bpm = image[4];
    tpb = image[5];
    recomputeTickLength();
    tickCount = static_cast<int32_t>(readU32(image + 6));
    machineCount = image[10];
    const int n = machineCount;

    machines.clear();
    machines.resize(n);
    machineTypes = image + 11;
    workOrder = image + 11 + n;
    firstRow.assign(n, 0);
    lastRow.assign(n, 0);
    connectionCount = image[11 + 2 * n];
    connections = image + 12 + 2 * n;
    sendsMuted_.assign(n, 0);

    const uint8_t* p = connections + 3 * connectionCount;
    for (int slot = 0; slot < n; ++slot) {
        const int type = machineTypes[slot];
        if (type == static_cast<int>(MachineType::Master)) {
            masterRows = readU16(p);
            masterVolumeColumn = p + 2;
            masterTpbColumn = p + 2 + masterRows;
            masterBpmColumn = p + 2 + 2 * masterRows;
            p += 2 + 3 * static_cast<size_t>(masterRows);
        } else if (hasMachineBlock(type)) {
            firstRow[slot] = readU16(p);
            lastRow[slot] = readU16(p + 2);
            const int rows = readU16(p + 4);
            const int tracks = p[6];
            p += 7;
            machines[slot] = createMachine(type, rows, p, tracks);
            if (type == static_cast<int>(MachineType::Sampler)) p += sampleRecordsSize(p);
            p += static_cast<size_t>(rows) * rowBytes(type, tracks);
        }
    }

    connectionGains_.resize(connectionCount);
    for (int k = 0; k < connectionCount; ++k) connectionGains_[k] = f32(connections[3 * k + 2] / 255.0);
}

void Engine::allocateMixBuffers() {
    mixBuffers_.assign(static_cast<size_t>(machineCount) * kMixBufferFrames * 2, 0.0f);
    hasInput_.assign(machineCount, 0);
}

void Engine::freeMixBuffers() {
    mixBuffers_ = {};
    hasInput_ = {};
}

void Engine::recomputeTickLength() {
    // A tempo product of 0 has no tick length; the tick keeps its old length.
    if (bpm * tpb != 0) framesPerTick = framesPerTickFor(bpm, tpb);
}

void Engine::advanceTick() {
    for (auto& machine : machines) {
        if (machine) machine->tick();
    }
    if (songPosition < masterRows) {
        if (masterVolumeColumn[songPosition] != kNoValue) masterVolume = masterVolumeColumn[songPosition];
        if (masterTpbColumn[songPosition] != kNoValue) tpb = masterTpbColumn[songPosition];
        if (masterBpmColumn[songPosition] != kNoValue) bpm = masterBpmColumn[songPosition];
        recomputeTickLength();
    }
    ++songPosition;
}

bool Engine::isWorked(int slot) const {
    if (!machines[slot]) return false;
    const int type = machineTypes[slot];
    if (playsNotes(type) && firstRow[slot] <= songPosition && songPosition <= lastRow[slot]) return true;
    if (type == static_cast<int>(MachineType::Delay) || type == static_cast<int>(MachineType::Reverb)) return true;
    return hasInput_[slot] != 0;
}

void Engine::renderBlock(float* out, int frames) {
    const size_t values = static_cast<size_t>(frames) * 2;
    for (int slot = 0; slot < machineCount; ++slot) std::fill_n(mixBuffer(slot), values, 0.0f);
    std::fill(hasInput_.begin(), hasInput_.end(), 0);

    for (int k = 0; k + 1 < machineCount; ++k) {
        const int m = workOrder[k];
        if (!isWorked(m)) continue;
        float* source = mixBuffer(m);
        if (machines[m]->work(source, frames, 1.0f) == 0) continue;
        for (int c = 0; c < connectionCount; ++c) {
            if (connections[3 * c] != m) continue;
            const int target = connections[3 * c + 1];
            const double gain = sendsMuted_[m] ? 0.0 : connectionGains_[c];
            float* destination = mixBuffer(target);
            for (size_t v = 0; v < values; ++v) {
                destination[v] = f32(static_cast<double>(destination[v]) + static_cast<double>(source[v]) * gain);
            }
            hasInput_[target] = 1;
        }
    }
    std::copy_n(mixBuffer(0), values, out);
}

void Engine::toPcm16(const float* in, int16_t* out, int count) const {
    const double volume = masterVolume;
    for (int i = 0; i < count; ++i) {
        const double y = volume * static_cast<double>(in[i]) * 127.0;
        if (std::isnan(y)) {
            out[i] = 0;
        } else {
            out[i] = static_cast<int16_t>(std::clamp(roundEven(y), -32768.0, 32767.0));
        }
    }
}

void Engine::setSendsMuted(int slot, bool muted) {
    if (slot >= 0 && slot < static_cast<int>(sendsMuted_.size())) sendsMuted_[slot] = muted ? 1 : 0;
}

void startEngine(Engine& engine, const uint8_t* image) {
    initWaveTables();
    initCurveTables();
    initNoiseTable();
    engine.loadSong(image);
    engine.allocateMixBuffers();
}
