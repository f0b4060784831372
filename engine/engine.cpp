// The playing state, the tick step, the mixing graph and sample conversion.
#include "engine/engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>

#include "dsp/curve_tables.h"
#include "dsp/float32.h"
#include "dsp/noise_table.h"
#include "dsp/random.h"
#include "dsp/simd128.h"
#include "dsp/vector_clones.h"
#include "dsp/wave_tables.h"
#include "engine/render_pipeline.h"
#include "engine/song_graph.h"
#include "machines/machine_factory.h"

PlaybackState::PlaybackState()
    : noise_(std::make_unique<NoiseStream>()), random_(std::make_unique<RandomGenerator>()) {}

PlaybackState::PlaybackState(const PlaybackState& other) : PlaybackState(other, false) {}

PlaybackState::PlaybackState(const PlaybackState& other, bool keepsake)
    : noise_(std::make_unique<NoiseStream>(*other.noise_)),
      random_(std::make_unique<RandomGenerator>(*other.random_)),
      sendsMuted_(other.sendsMuted_),
      tempo_(other.tempo_),
      masterVolume_(other.masterVolume_),
      songPosition_(other.songPosition_),
      framesLeftInTick_(other.framesLeftInTick_),
      framesRendered_(other.framesRendered_) {
    machines_.reserve(other.machines_.size());
    for (const auto& machine : other.machines_) {
        machines_.push_back(machine == nullptr ? nullptr : keepsake ? machine->keepsake() : machine->clone());
    }
    attachStreams();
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

void PlaybackState::attachStreams() {
    for (auto& machine : machines_) {
        if (!machine) continue;
        machine->attachNoise(*noise_);
        machine->attachRandom(*random_);
    }
}

namespace {

#if defined(__wasm_simd128__)
using namespace simd128;

// The mixing loops for WebAssembly: the whole groups of four values in simd128, the same
// double operations on pairs and each f32() a demotion (the module's compiler would convert
// one value at a time). Return how many values they did; the plain loops do the rest.
size_t mixAdd128(float* destination, const float* source, size_t values, double gain) {
    const size_t end = values / 4 * 4;
    for (size_t v = 0; v < end; v += 4) {
        const v128_t out = loadFloats(destination + v), in = loadFloats(source + v);
        storeFloats(destination + v, roundedFloats(lowDoubles(out) + lowDoubles(in) * gain,
                                                   highDoubles(out) + highDoubles(in) * gain));
    }
    return end;
}

size_t mixFirst128(float* destination, const float* source, size_t values, double gain) {
    const size_t end = values / 4 * 4;
    for (size_t v = 0; v < end; v += 4) {
        const v128_t in = loadFloats(source + v);
        storeFloats(destination + v, roundedFloats(0.0 + lowDoubles(in) * gain, 0.0 + highDoubles(in) * gain));
    }
    return end;
}
#endif

// The mixing loops: out[v] += in[v] × gain in double, rounded once, value by value. The first
// source into a buffer adds to 0.0 rather than to a cleared buffer: the same values (0.0 + x
// keeps every x but −0, which becomes +0 as it did on a cleared buffer).
LANTERN_VECTOR_CLONES void mixAdd(float* __restrict destination, const float* __restrict source,
        size_t values, double gain) {
#if defined(__wasm_simd128__)
    const size_t done = mixAdd128(destination, source, values, gain);
    destination += done;
    source += done;
    values -= done;
#endif
    for (size_t v = 0; v < values; ++v) {
        destination[v] = f32(static_cast<double>(destination[v]) + static_cast<double>(source[v]) * gain);
    }
}

LANTERN_VECTOR_CLONES void mixFirst(float* __restrict destination, const float* __restrict source,
        size_t values, double gain) {
#if defined(__wasm_simd128__)
    const size_t done = mixFirst128(destination, source, values, gain);
    destination += done;
    source += done;
    values -= done;
#endif
    for (size_t v = 0; v < values; ++v) destination[v] = f32(0.0 + static_cast<double>(source[v]) * gain);
}

}  // namespace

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
    // From here on the machines draw from the engine's own generator, where construction left
    // the process's.
    state_.random_->setState(randomState());
    state_.attachStreams();
    // No block is longer than a tick, so the buffers need hold no more than the longest tick.
    blockFrames_ = std::clamp(graph_->tempoMap.longestTick(), 1, kMixBufferFrames);
    mixBuffers_.assign(static_cast<size_t>(n) * blockFrames_ * 2, 0.0f);
    hasInput_.assign(n, 0);
    tickBuffer_.assign(static_cast<size_t>(blockFrames_) * 2, 0.0f);
}

Engine::Engine(const Engine& other)
    : graph_(other.graph_),
      state_(other.snapshot()),
      endTick_(other.endTick_),
      blockFrames_(other.blockFrames_),
      mixBuffers_(other.mixBuffers_.size(), 0.0f),
      hasInput_(other.hasInput_.size(), 0),
      tickBuffer_(other.tickBuffer_.size(), 0.0f) {}

Engine::~Engine() = default;

void Engine::setRenderThreads(int threads) {
    dropLookahead();
    renderThreads_ = threads >= 2 ? 2 : 1;
    if (renderThreads_ == 1) pipeline_.reset();
}

void Engine::dropLookahead() {
    if (pipeline_) pipeline_->rollBack();
}

PlaybackState Engine::snapshot() const { return copyState(false); }

PlaybackState Engine::checkpoint() const { return copyState(true); }

PlaybackState Engine::copyState(bool keepsake) const {
    PlaybackState copy(state_, keepsake);
    if (pipeline_ && pipeline_->pending) {
        // The instruments as they were before the tick rendered ahead.
        for (size_t slot = 0; slot < copy.machines_.size(); ++slot) {
            if (!pipeline_->onWorker(static_cast<int>(slot))) continue;
            const Machine* before = pipeline_->shadow(static_cast<int>(slot));
            copy.machines_[slot] = keepsake ? before->keepsake() : before->clone();
        }
        *copy.noise_ = pipeline_->shadowNoise();
        copy.attachStreams();
    }
    return copy;
}

int Engine::tickCount() const { return graph_->tickCount; }
int Engine::machineCount() const { return graph_->machineCount(); }
const TempoMap& Engine::tempoMap() const { return graph_->tempoMap; }

const Machine* Engine::machine(int slot) const {
    if (slot < 0 || slot >= machineCount()) return nullptr;
    if (pipeline_ && pipeline_->pending && pipeline_->onWorker(slot)) return pipeline_->shadow(slot);
    return state_.machines_[slot].get();
}

void Engine::advanceTick() {
    dropLookahead();
    stepTick(false);
}

void Engine::stepTick(bool instrumentsTicked) {
    // The instruments that the pipeline renders take their tick there.
    const bool ahead = instrumentsTicked && pipeline_;
    for (size_t slot = 0; slot < state_.machines_.size(); ++slot) {
        Machine* machine = state_.machines_[slot].get();
        if (machine == nullptr || (ahead && pipeline_->onWorker(static_cast<int>(slot)))) continue;
        machine->tick();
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
    dropLookahead();
    mixBlock(out, frames, -1);
}

void Engine::mixBlock(float* out, int frames, int block) {
    const SongGraph& graph = *graph_;
    const int n = graph.machineCount();
    const size_t values = static_cast<size_t>(frames) * 2;
    // Block `block` of a tick whose instruments the pipeline has rendered (-1: none).
    const RenderPipeline* ahead = block >= 0 ? pipeline_.get() : nullptr;
    const size_t blockOffset = ahead ? static_cast<size_t>(block) * ahead->blockFrames() * 2 : 0;
    // A buffer is cleared only where something reads it: a machine worked without input,
    // or the Master. The first source into a buffer does not add to old contents.
    std::fill(hasInput_.begin(), hasInput_.end(), 0);

    for (int k = 0; k + 1 < n; ++k) {
        const int m = graph.workOrder[k];
        const float* source;
        if (ahead != nullptr && ahead->onWorker(m)) {
            if (ahead->result(m, block) != 2) continue;
            source = ahead->output(m) + blockOffset;
        } else {
            if (!isWorked(m)) continue;
            float* buffer = mixBuffer(m);
            if (!hasInput_[m]) std::fill_n(buffer, values, 0.0f);
            if (state_.machines_[m]->work(buffer, frames, 1.0f) == 0) continue;
            source = buffer;
        }
        const size_t connectionCount = graph.connections.size();
        for (size_t c = 0; c < connectionCount; ++c) {
            if (graph.connections[c].source != m) continue;
            const int target = graph.connections[c].target;
            const double gain = state_.sendsMuted_[m] ? 0.0 : graph.connectionGains[c];
            float* destination = mixBuffer(target);
            if (destination == source) {
                // A machine feeding itself: its own output is the buffer's content.
                for (size_t v = 0; v < values; ++v) {
                    destination[v] = f32(static_cast<double>(destination[v]) + static_cast<double>(source[v]) * gain);
                }
            } else if (hasInput_[target]) {
                mixAdd(destination, source, values, gain);
            } else {
                mixFirst(destination, source, values, gain);
            }
            hasInput_[target] = 1;
        }
    }
    if (hasInput_[0]) {
        std::copy_n(mixBuffer(0), values, out);
    } else {
        std::fill_n(out, values, 0.0f);
    }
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
    dropLookahead();
    if (state_.framesLeftInTick_ == 0) {
        if (state_.songPosition_ >= endTick_) return 0;
        stepTick(false);
        state_.framesLeftInTick_ = state_.tempo_.framesPerTick;
    }
    const int n = std::min(frames, state_.framesLeftInTick_);
    if (n > 0) mixBlock(out, n, -1);
    state_.framesLeftInTick_ -= n;
    return n;
}

int Engine::renderTick(int16_t* pcm, int maxBlockFrames) {
    if (state_.framesLeftInTick_ == 0 && state_.songPosition_ >= endTick_) return 0;
    if (renderThreads_ >= 2 && state_.framesLeftInTick_ == 0) {
        if (!pipeline_) pipeline_ = std::make_unique<RenderPipeline>(*this);
        if (pipeline_->usable()) return renderTickPipelined(pcm, maxBlockFrames);
    }
    // A tick is rendered whole: a block cut short by an earlier renderFrames finishes first.
    int done = 0;
    do {
        const int limit = maxBlockFrames > 0 ? maxBlockFrames : blockFrames_;
        done += renderFrames(tickBuffer_.data() + 2 * static_cast<size_t>(done), limit);
    } while (state_.framesLeftInTick_ > 0);
    toPcm16(tickBuffer_.data(), pcm, 2 * done);
    return done;
}

int Engine::renderTickPipelined(int16_t* pcm, int maxBlockFrames) {
    RenderPipeline& pipeline = *pipeline_;
    const int limit = maxBlockFrames > 0 ? maxBlockFrames : blockFrames_;
    // The frames of the tick that starts at `position`: the tempo after its master row.
    auto framesOfTick = [&](int position) {
        Tempo tempo = state_.tempo_;
        if (position < graph_->masterRows()) tempo.applyMasterRow(graph_->masterTpb[position], graph_->masterBpm[position]);
        return tempo.framesPerTick;
    };
    if (pipeline.pending && pipeline.pendingBlockFrames != limit) pipeline.rollBack();
    if (!pipeline.pending || !pipeline.take()) {
        pipeline.start(state_.songPosition_ + 1, framesOfTick(state_.songPosition_), limit);
        pipeline.finish();
        pipeline.take();
    }
    // This tick: its instruments are rendered; the rest of the machines take their tick.
    stepTick(true);
    const int frames = state_.tempo_.framesPerTick;
    // The next tick's instruments, on the other thread, while this one is mixed here.
    const bool ahead = state_.songPosition_ < endTick_;
    if (ahead) {
        pipeline.start(state_.songPosition_ + 1, framesOfTick(state_.songPosition_), limit);
    }
    // The mixing reads the finished set while the other thread fills the other one.
    int done = 0;
    for (int block = 0; done < frames; ++block) {
        const int n = std::min(limit, frames - done);
        mixBlock(tickBuffer_.data() + 2 * static_cast<size_t>(done), n, block);
        done += n;
    }
    state_.framesLeftInTick_ = 0;
    if (ahead) pipeline.finish();
    toPcm16(tickBuffer_.data(), pcm, 2 * done);
    return done;
}

void Engine::restore(const PlaybackState& state) {
    dropLookahead();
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
