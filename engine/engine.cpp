// The song graph, the tick step, the mixing graph and sample conversion.
#include "engine/engine.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "dsp/curve_tables.h"
#include "dsp/float32.h"
#include "dsp/vector_clones.h"
#include "dsp/noise_table.h"
#include "dsp/random.h"
#include "dsp/wave_tables.h"
#include "engine/machine_factory.h"
#include "engine/instrument_parameters.h"

namespace {

constexpr int kMonstaGlobals = machineLayout(MachineType::Monsta)->globals;
constexpr uint8_t kNoiseWaveform = 4;

// The monsta voices draw the program's random generator while they render a noise
// oscillator: true when a row of the block selects one.
bool drawsRandomNumbers(MachineType type, const MachineBlock& block) {
    if (type != MachineType::Monsta) return false;
    const int rowBytes = kMonstaGlobals + block.tracks;
    for (int row = 0; row < block.rowCount; ++row) {
        const size_t at = static_cast<size_t>(row) * rowBytes;
        if (at + kMonstaGlobals > block.rows.size()) break;
        for (int k = 0; k < 3; ++k) {
            if (block.rows[at + monsta_row::Osc1Waveform + 3 * k] == kNoiseWaveform) return true;
        }
    }
    return false;
}

}  // namespace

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
        drawsRandom.assign(n, 0);
        for (int slot = 0; slot < n && slot < static_cast<int>(song.blocks.size()); ++slot) {
            if (song.blocks[slot]) drawsRandom[slot] = drawsRandomNumbers(machineTypes[slot], *song.blocks[slot]);
        }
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
    std::vector<uint8_t> drawsRandom;  // machines that draw the program's random generator
    std::vector<uint8_t> masterVolume, masterTpb, masterBpm;
    TempoMap tempoMap;
};

PlaybackState::PlaybackState() : noise_(std::make_unique<NoiseStream>()) {}

PlaybackState::PlaybackState(const PlaybackState& other)
    : noise_(std::make_unique<NoiseStream>(*other.noise_)),
      random_(other.random_),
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

namespace {

// The mixing loops: out[v] += in[v] × gain in double, rounded once, value by value. The first
// source into a buffer adds to 0.0 rather than to a cleared buffer: the same values (0.0 + x
// keeps every x but −0, which becomes +0 as it did on a cleared buffer).
LANTERN_VECTOR_CLONES void mixAdd(float* __restrict destination, const float* __restrict source,
        size_t values, double gain) {
    for (size_t v = 0; v < values; ++v) {
        destination[v] = f32(static_cast<double>(destination[v]) + static_cast<double>(source[v]) * gain);
    }
}

LANTERN_VECTOR_CLONES void mixFirst(float* __restrict destination, const float* __restrict source,
        size_t values, double gain) {
    for (size_t v = 0; v < values; ++v) destination[v] = f32(0.0 + static_cast<double>(source[v]) * gain);
}

}  // namespace

// The second thread of renderTick. The instruments (machines that nothing feeds) of the next
// tick render on it while the caller's thread works the effects and the mixing of this
// tick; each machine does the same operations in the same order as on one thread, into a
// buffer of its own for the whole tick, and the caller's thread adds those buffers into
// their targets in work order, as before. The machines that share a random stream stay
// together on one side, in work order: the drums (the engine's noise stream) and the monsta
// voices that play noise (the program's random generator). The other instruments are free:
// the pipeline thread takes them from the front of the list, and the caller's thread, once
// its own work for the tick is done, takes them from the back.
//
// The instruments rendered ahead are one tick beyond the rest of the engine. Before a tick
// is rendered ahead their states (and the noise stream and the random generator) are
// copied aside; a snapshot or a copy of the engine takes them from there, and anything that
// cannot use the tick rendered ahead (a different block size, live rendering, a restore)
// copies them back first.
class RenderPipeline {
public:
    explicit RenderPipeline(Engine& engine);
    ~RenderPipeline();
    RenderPipeline(const RenderPipeline&) = delete;
    RenderPipeline& operator=(const RenderPipeline&) = delete;

    bool usable() const { return !fixed_.empty() || !free_.empty(); }
    bool onWorker(int slot) const { return onWorker_[slot] != 0; }

    // Renders the instruments of the tick that starts at `position`: publishes the job and
    // starts the other thread on it.
    void start(int position, int frames, int blockFrames);
    // The caller's share of the job, then the wait for the other thread.
    void finish();
    // Copies the states from before the tick rendered ahead back into the machines.
    void rollBack();
    // Takes the tick rendered ahead for mixing, with the random generator where it left it;
    // false (rolled back) if the generator has moved meanwhile.
    bool take();
    // The state from before the tick rendered ahead, for snapshots.
    const Machine* shadow(int slot) const { return shadows_[slot].get(); }
    const NoiseStream& shadowNoise() const { return shadowNoise_; }

    // The tick rendered ahead, if any, and the block size it was rendered in.
    bool pending = false;
    int pendingBlockFrames = 0;
    int pendingFrames = 0;

    // Results of the last finished job, block by block: 0 not worked, 1 worked and silent,
    // 2 worked with output in output(slot).
    uint8_t result(int slot, int block) const { return results_[parity_][slot][static_cast<size_t>(block)]; }
    const float* output(int slot) const { return outputs_[parity_][slot].data(); }
    int blockFrames() const { return jobBlockFrames_; }

private:
    void workerLoop();
    void runShare(bool worker);
    // A machine's tick and whether it is worked in this tick; one block of it; both.
    void startTick(int slot);
    void renderBlock(int slot, int block, int start);
    void render(int slot);

    Engine& engine_;
    std::vector<uint8_t> onWorker_;
    std::vector<int> fixed_;  // the random streams' readers, in work order: the other thread only
    std::vector<int> free_;   // the other instruments, in work order: either thread
    std::vector<std::unique_ptr<Machine>> shadows_;
    NoiseStream shadowNoise_;
    unsigned randomBefore_ = 0;  // the program's random generator before the tick rendered ahead
    unsigned randomAfter_ = 0;   // and after it
    // Two sets of buffers: the tick being mixed and the tick being rendered ahead.
    std::array<std::vector<std::vector<float>>, 2> outputs_;
    std::array<std::vector<std::vector<uint8_t>>, 2> results_;
    std::unique_ptr<std::atomic<uint8_t>[]> claimed_;
    std::vector<uint8_t> worked_;  // by slot, for the job
    int parity_ = 0;     // the set of the last finished job
    int jobParity_ = 0;  // the set being rendered
    int jobPosition_ = 0;
    int jobFrames_ = 0;
    int jobBlockFrames_ = 1;

    std::atomic<uint32_t> jobSeq_{0};
    std::atomic<uint32_t> doneSeq_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

RenderPipeline::RenderPipeline(Engine& engine) : engine_(engine) {
    const SongGraph& graph = *engine.graph_;
    const int n = graph.machineCount();
    std::vector<uint8_t> fed(n, 0);
    for (const Connection& c : graph.connections) {
        if (c.target < n) fed[c.target] = 1;
    }
    onWorker_.assign(n, 0);
    shadows_.resize(n);
    // Eligible: an instrument nothing feeds, whose state can be copied aside.
    std::vector<uint8_t> eligible(n, 0);
    for (int slot = 0; slot < n; ++slot) {
        Machine* machine = engine.state_.machines_[slot].get();
        const MachineType type = graph.machineTypes[slot];
        if (machine == nullptr || fed[slot] || !(playsNotes(type) || alwaysWorked(type))) continue;
        std::unique_ptr<Machine> copy = machine->clone();
        if (!copy->copyStateFrom(*machine)) continue;
        shadows_[slot] = std::move(copy);
        eligible[slot] = 1;
    }
    // The two groups that share a stream go to the other thread whole, or not at all.
    auto groupFits = [&](const std::vector<uint8_t>& member) {
        for (int slot = 0; slot < n; ++slot) {
            if (member[slot] && !eligible[slot]) return false;
        }
        return true;
    };
    std::vector<uint8_t> noiseReaders(n, 0), randomReaders(n, 0);
    for (int slot = 0; slot < n; ++slot) {
        if (!engine.state_.machines_[slot]) continue;
        noiseReaders[slot] = graph.machineTypes[slot] == MachineType::Drum;
        randomReaders[slot] = graph.drawsRandom[slot];
    }
    const bool noiseFits = groupFits(noiseReaders);
    const bool randomFits = groupFits(randomReaders);
    for (int k = 0; k < n; ++k) {
        const int slot = graph.workOrder[k];
        if (slot >= n || !eligible[slot] || onWorker_[slot]) continue;
        if (noiseReaders[slot] || randomReaders[slot]) {
            if ((noiseReaders[slot] && !noiseFits) || (randomReaders[slot] && !randomFits)) continue;
            fixed_.push_back(slot);
        } else {
            free_.push_back(slot);
        }
        onWorker_[slot] = 1;
    }
    for (int slot = 0; slot < n; ++slot) {
        if (!onWorker_[slot]) shadows_[slot].reset();
    }
    const size_t tickValues = static_cast<size_t>(engine.blockFrames_) * 2;
    // At most one block per frame of the longest tick.
    const size_t blocks = static_cast<size_t>(engine.blockFrames_);
    for (int set = 0; set < 2; ++set) {
        outputs_[set].resize(n);
        results_[set].resize(n);
        for (int slot = 0; slot < n; ++slot) {
            if (!onWorker_[slot]) continue;
            outputs_[set][slot].assign(tickValues, 0.0f);
            results_[set][slot].assign(blocks, 0);
        }
    }
    claimed_ = std::make_unique<std::atomic<uint8_t>[]>(free_.size());
    worked_.assign(n, 0);
    if (usable()) thread_ = std::thread(&RenderPipeline::workerLoop, this);
}

RenderPipeline::~RenderPipeline() {
    if (thread_.joinable()) {
        stop_.store(true);
        jobSeq_.fetch_add(1, std::memory_order_release);
        jobSeq_.notify_one();
        thread_.join();
    }
}

void RenderPipeline::start(int position, int frames, int blockFrames) {
    PlaybackState& state = engine_.state_;
    for (int slot : fixed_) shadows_[slot]->copyStateFrom(*state.machines_[slot]);
    for (int slot : free_) shadows_[slot]->copyStateFrom(*state.machines_[slot]);
    shadowNoise_ = *state.noise_;
    randomBefore_ = randomState();
    jobPosition_ = position;
    jobFrames_ = frames;
    jobBlockFrames_ = blockFrames;
    jobParity_ = 1 - parity_;
    for (size_t i = 0; i < free_.size(); ++i) claimed_[i].store(0, std::memory_order_relaxed);
    jobSeq_.fetch_add(1, std::memory_order_release);
    jobSeq_.notify_one();
}

void RenderPipeline::finish() {
    runShare(false);
    const uint32_t job = jobSeq_.load(std::memory_order_relaxed);
    uint32_t done;
    while ((done = doneSeq_.load(std::memory_order_acquire)) != job) doneSeq_.wait(done, std::memory_order_acquire);
    parity_ = jobParity_;
    pending = true;
    pendingBlockFrames = jobBlockFrames_;
    pendingFrames = jobFrames_;
    // Outside renderTick the generator stays where one thread would have left it.
    randomAfter_ = randomState();
    setRandomState(randomBefore_);
}

bool RenderPipeline::take() {
    // Someone has drawn from the generator (or set it) since: the tick rendered ahead drew
    // from where it was before, so it is rendered again.
    if (randomState() != randomBefore_) {
        rollBack();
        return false;
    }
    setRandomState(randomAfter_);
    pending = false;
    return true;
}

void RenderPipeline::rollBack() {
    if (!pending) return;
    PlaybackState& state = engine_.state_;
    for (int slot : fixed_) state.machines_[slot]->copyStateFrom(*shadows_[slot]);
    for (int slot : free_) state.machines_[slot]->copyStateFrom(*shadows_[slot]);
    *state.noise_ = shadowNoise_;
    pending = false;
}

void RenderPipeline::workerLoop() {
    uint32_t seen = 0;
    for (;;) {
        jobSeq_.wait(seen, std::memory_order_acquire);
        seen = jobSeq_.load(std::memory_order_acquire);
        if (stop_.load()) return;
        {
            // The engine's generator, which the caller's thread leaves alone meanwhile.
            const RandomScope random(engine_.state_.random_);
            runShare(true);
        }
        doneSeq_.store(seen, std::memory_order_release);
        doneSeq_.notify_one();
    }
}

void RenderPipeline::runShare(bool worker) {
    if (worker) {
        // The readers of a shared stream go block by block, as on one thread: within each
        // block, machine after machine in work order.
        for (int slot : fixed_) startTick(slot);
        int block = 0;
        for (int start = 0; start < jobFrames_; start += jobBlockFrames_, ++block) {
            for (int slot : fixed_) renderBlock(slot, block, start);
        }
        for (size_t i = 0; i < free_.size(); ++i) {
            if (claimed_[i].exchange(1, std::memory_order_acq_rel) == 0) render(free_[i]);
        }
    } else {
        for (size_t i = free_.size(); i-- > 0;) {
            if (claimed_[i].exchange(1, std::memory_order_acq_rel) == 0) render(free_[i]);
        }
    }
}

void RenderPipeline::startTick(int slot) {
    const SongGraph& graph = *engine_.graph_;
    engine_.state_.machines_[slot]->tick();
    const MachineType type = graph.machineTypes[slot];
    // Nothing feeds the machine: worked in its active window or always.
    worked_[slot] = (playsNotes(type) && graph.firstRow[slot] <= jobPosition_ && jobPosition_ <= graph.lastRow[slot]) ||
                    alwaysWorked(type);
}

void RenderPipeline::renderBlock(int slot, int block, int start) {
    uint8_t& result = results_[jobParity_][slot][static_cast<size_t>(block)];
    if (!worked_[slot]) {
        result = 0;
        return;
    }
    const int frames = std::min(jobBlockFrames_, jobFrames_ - start);
    float* buffer = outputs_[jobParity_][slot].data() + 2 * static_cast<size_t>(start);
    std::fill_n(buffer, 2 * static_cast<size_t>(frames), 0.0f);
    result = engine_.state_.machines_[slot]->work(buffer, frames, 1.0f) != 0 ? 2 : 1;
}

void RenderPipeline::render(int slot) {
    startTick(slot);
    int block = 0;
    for (int start = 0; start < jobFrames_; start += jobBlockFrames_, ++block) renderBlock(slot, block, start);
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
    // From here on the engine draws from a generator of its own, where construction left it.
    state_.random_ = randomState();
    // No block is longer than a tick, so the buffers need hold no more than the longest tick.
    blockFrames_ = std::clamp(graph_->tempoMap.longestTick(), 1, kMixBufferFrames);
    mixBuffers_.assign(static_cast<size_t>(n) * blockFrames_ * 2, 0.0f);
    hasInput_.assign(n, 0);
    tickBuffer_.assign(static_cast<size_t>(blockFrames_) * 2, 0.0f);
    renderThreads_ = renderThreadsDefault();
}

Engine::Engine(const Engine& other)
    : graph_(other.graph_),
      state_(other.snapshot()),
      endTick_(other.endTick_),
      blockFrames_(other.blockFrames_),
      mixBuffers_(other.mixBuffers_.size(), 0.0f),
      hasInput_(other.hasInput_.size(), 0),
      tickBuffer_(other.tickBuffer_.size(), 0.0f),
      renderThreads_(other.renderThreads_) {}

Engine::~Engine() = default;

int Engine::renderThreadsDefault() {
    static const int threads = [] {
        if (const char* value = std::getenv("LANTERN_THREADS")) {
            if (std::string_view(value) == "1") return 1;
            if (std::string_view(value) == "2") return 2;
        }
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set) >= 2 ? 2 : 1;
        return std::thread::hardware_concurrency() >= 2 ? 2 : 1;
    }();
    return threads;
}

void Engine::setRenderThreads(int threads) {
    dropLookahead();
    renderThreads_ = threads >= 2 ? 2 : 1;
    if (renderThreads_ == 1) pipeline_.reset();
}

void Engine::dropLookahead() {
    if (pipeline_) pipeline_->rollBack();
}

PlaybackState Engine::snapshot() const {
    PlaybackState copy(state_);
    if (pipeline_ && pipeline_->pending) {
        // The instruments as they were before the tick rendered ahead.
        for (size_t slot = 0; slot < copy.machines_.size(); ++slot) {
            if (pipeline_->onWorker(static_cast<int>(slot))) copy.machines_[slot] = pipeline_->shadow(static_cast<int>(slot))->clone();
        }
        *copy.noise_ = pipeline_->shadowNoise();
        copy.attachNoise();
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
    const RandomScope random(state_.random_);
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
    const RandomScope random(state_.random_);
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
    const RandomScope random(state_.random_);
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
