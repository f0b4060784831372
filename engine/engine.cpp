// The song graph, the tick step, the mixing graph and sample conversion.
#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "dsp/curve_tables.h"
#include "dsp/float32.h"
#include "dsp/noise_table.h"
#include "dsp/random.h"
#include "dsp/wave_tables.h"
#include "engine/machine_factory.h"

// What a song fixes for the whole playback: the graph, the active windows, the master track
// and the tempo map. Built once per song and shared by every copy of its engine.
struct SongGraph {
    explicit SongGraph(const SongDescription& song)
        : tickCount(song.tickCount),
          machineTypes(song.machineTypes),
          workOrder(song.workOrder),
          connections(song.connections),
          masterVolume(song.masterVolume),
          masterTpb(song.masterTpb),
          masterBpm(song.masterBpm),
          tempoMap(song) {
        const int n = song.machineCount();
        firstRow.assign(n, 0);
        lastRow.assign(n, 0);
        for (int slot = 0; slot < n && slot < static_cast<int>(song.blocks.size()); ++slot) {
            if (!song.blocks[slot]) continue;
            firstRow[slot] = song.blocks[slot]->firstRow;
            lastRow[slot] = song.blocks[slot]->lastRow;
        }
        for (const Connection& c : connections) connectionGains.push_back(f32(c.amount / 255.0));
    }

    int machineCount() const { return static_cast<int>(machineTypes.size()); }
    int masterRows() const { return static_cast<int>(masterVolume.size()); }

    int tickCount;
    std::vector<MachineType> machineTypes;
    std::vector<uint8_t> workOrder;
    std::vector<Connection> connections;
    std::vector<float> connectionGains;  // amount / 255 as float32
    std::vector<int> firstRow;
    std::vector<int> lastRow;
    std::vector<uint8_t> masterVolume, masterTpb, masterBpm;
    TempoMap tempoMap;
};

PlaybackState::PlaybackState() : noise_(std::make_unique<NoiseStream>()) {}

PlaybackState::PlaybackState(const PlaybackState& other)
    : noise_(std::make_unique<NoiseStream>(*other.noise_)),
      sendsMuted_(other.sendsMuted_),
      tempo_(other.tempo_),
      masterVolume_(other.masterVolume_),
      songPosition_(other.songPosition_),
      framesLeftInTick_(other.framesLeftInTick_),
      framesRendered_(other.framesRendered_) {
    machines_.reserve(other.machines_.size());
    for (const auto& machine : other.machines_) machines_.push_back(machine ? machine->clone() : nullptr);
    attachNoise();
}

PlaybackState& PlaybackState::operator=(const PlaybackState& other) {
    if (this != &other) *this = PlaybackState(other);
    return *this;
}

PlaybackState::PlaybackState(PlaybackState&&) noexcept = default;
PlaybackState& PlaybackState::operator=(PlaybackState&&) noexcept = default;
PlaybackState::~PlaybackState() = default;

size_t PlaybackState::bytes() const {
    size_t total = sizeof(*this) + sendsMuted_.size();
    for (const auto& machine : machines_) total += machine ? machine->stateBytes() : 0;
    return total;
}

void PlaybackState::attachNoise() {
    for (auto& machine : machines_) {
        if (machine) machine->attachNoise(*noise_);
    }
}

Engine::Engine(const SongDescription& song, const MachineFactory& factory)
    : graph_(std::make_shared<const SongGraph>(song)), endTick_(song.tickCount) {
    const int n = song.machineCount();
    state_.tempo_ = Tempo::start(song.bpm, song.tpb);
    state_.sendsMuted_.assign(n, 0);
    state_.machines_.resize(n);
    for (int slot = 0; slot < n; ++slot) {
        const MachineType type = song.machineTypes[slot];
        if (slot < static_cast<int>(song.blocks.size()) && song.blocks[slot] && hasMachineBlock(type)) {
            state_.machines_[slot] = factory(type, *song.blocks[slot]);
        }
    }
    state_.attachNoise();
    // No block is longer than a tick, so the buffers need hold no more than the longest tick.
    blockFrames_ = std::clamp(graph_->tempoMap.longestTick(), 1, kMixBufferFrames);
    mixBuffers_.assign(static_cast<size_t>(n) * blockFrames_ * 2, 0.0f);
    hasInput_.assign(n, 0);
    tickBuffer_.assign(static_cast<size_t>(blockFrames_) * 2, 0.0f);
}

Engine::Engine(const Engine& other)
    : graph_(other.graph_),
      state_(other.state_),
      endTick_(other.endTick_),
      blockFrames_(other.blockFrames_),
      mixBuffers_(other.mixBuffers_.size(), 0.0f),
      hasInput_(other.hasInput_.size(), 0),
      tickBuffer_(other.tickBuffer_.size(), 0.0f) {}

Engine::~Engine() = default;

int Engine::tickCount() const { return graph_->tickCount; }
int Engine::machineCount() const { return graph_->machineCount(); }
const TempoMap& Engine::tempoMap() const { return graph_->tempoMap; }

const Machine* Engine::machine(int slot) const {
    if (slot < 0 || slot >= machineCount()) return nullptr;
    return state_.machines_[slot].get();
}

void Engine::advanceTick() {
    for (auto& machine : state_.machines_) {
        if (machine) machine->tick();
    }
    const int position = state_.songPosition_;
    if (position < graph_->masterRows()) {
        if (graph_->masterVolume[position] != kNoValue) state_.masterVolume_ = graph_->masterVolume[position];
        state_.tempo_.applyMasterRow(graph_->masterTpb[position], graph_->masterBpm[position]);
    }
    ++state_.songPosition_;
}

bool Engine::isWorked(int slot) const {
    if (!state_.machines_[slot]) return false;
    const MachineType type = graph_->machineTypes[slot];
    const int position = state_.songPosition_;
    if (playsNotes(type) && graph_->firstRow[slot] <= position && position <= graph_->lastRow[slot]) return true;
    if (alwaysWorked(type)) return true;
    return hasInput_[slot] != 0;
}

void Engine::renderBlock(float* out, int frames) {
    const SongGraph& graph = *graph_;
    const int n = graph.machineCount();
    const size_t values = static_cast<size_t>(frames) * 2;
    for (int slot = 0; slot < n; ++slot) std::fill_n(mixBuffer(slot), values, 0.0f);
    std::fill(hasInput_.begin(), hasInput_.end(), 0);

    for (int k = 0; k + 1 < n; ++k) {
        const int m = graph.workOrder[k];
        if (!isWorked(m)) continue;
        float* source = mixBuffer(m);
        if (state_.machines_[m]->work(source, frames, 1.0f) == 0) continue;
        const size_t connectionCount = graph.connections.size();
        for (size_t c = 0; c < connectionCount; ++c) {
            if (graph.connections[c].source != m) continue;
            const int target = graph.connections[c].target;
            const double gain = state_.sendsMuted_[m] ? 0.0 : graph.connectionGains[c];
            float* destination = mixBuffer(target);
            for (size_t v = 0; v < values; ++v) {
                destination[v] = f32(static_cast<double>(destination[v]) + static_cast<double>(source[v]) * gain);
            }
            hasInput_[target] = 1;
        }
    }
    std::copy_n(mixBuffer(0), values, out);
    state_.framesRendered_ += frames;
}

void Engine::toPcm16(const float* in, int16_t* out, int count) const {
    const double volume = state_.masterVolume_;
    for (int i = 0; i < count; ++i) {
        const double y = volume * static_cast<double>(in[i]) * 127.0;
        if (std::isnan(y)) {
            out[i] = 0;
        } else {
            out[i] = static_cast<int16_t>(std::clamp(roundEven(y), -32768.0, 32767.0));
        }
    }
}

int Engine::renderFrames(float* out, int frames) {
    if (state_.framesLeftInTick_ == 0) {
        if (state_.songPosition_ >= endTick_) return 0;
        advanceTick();
        state_.framesLeftInTick_ = state_.tempo_.framesPerTick;
    }
    const int n = std::min(frames, state_.framesLeftInTick_);
    if (n > 0) renderBlock(out, n);
    state_.framesLeftInTick_ -= n;
    return n;
}

int Engine::renderTick(int16_t* pcm, int maxBlockFrames) {
    if (state_.framesLeftInTick_ == 0 && state_.songPosition_ >= endTick_) return 0;
    // A tick is rendered whole: a block cut short by an earlier renderFrames finishes first.
    int done = 0;
    do {
        const int limit = maxBlockFrames > 0 ? maxBlockFrames : blockFrames_;
        done += renderFrames(tickBuffer_.data() + 2 * static_cast<size_t>(done), limit);
    } while (state_.framesLeftInTick_ > 0);
    toPcm16(tickBuffer_.data(), pcm, 2 * done);
    return done;
}

void Engine::restore(const PlaybackState& state) {
    PlaybackState copy(state);
    for (size_t slot = 0; slot < copy.machines_.size() && slot < state_.machines_.size(); ++slot) {
        if (copy.machines_[slot] && state_.machines_[slot]) copy.machines_[slot]->adoptSongData(*state_.machines_[slot]);
    }
    state_ = std::move(copy);
}

void Engine::setSendsMuted(int slot, bool muted) {
    if (slot >= 0 && slot < machineCount()) state_.sendsMuted_[slot] = muted ? 1 : 0;
}

bool Engine::sendsMuted(int slot) const {
    return slot >= 0 && slot < machineCount() && state_.sendsMuted_[slot] != 0;
}

std::unique_ptr<Engine> startEngine(const SongDescription& song, const MachineFactory& factory) {
    // The tables are the same for every song; the generator goes back to where they left it,
    // so that the voices of every engine draw the same start phases.
    static std::mutex startUp;
    static bool tablesBuilt = false;
    static unsigned stateAfterTables = 0;
    const std::lock_guard<std::mutex> lock(startUp);
    if (!tablesBuilt) {
        resetRandom();
        initWaveTables();
        initCurveTables();
        initNoiseTable();
        stateAfterTables = randomState();
        tablesBuilt = true;
    }
    setRandomState(stateAfterTables);
    return std::make_unique<Engine>(song, factory);
}

std::unique_ptr<Engine> startEngine(const SongDescription& song) { return startEngine(song, createMachine); }
