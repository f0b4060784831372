// The instruments of the next tick, rendered on a second thread while this tick is mixed.
#include "engine/render_pipeline.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/song_graph.h"

// Decides which slots render on the second thread. A slot counts as fed when it is the target of
// any connection; targets at or beyond the machine count are ignored.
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
        // Skipped when there is no machine, something feeds it, or its type neither plays notes
        // nor is always worked.
        if (machine == nullptr || fed[slot] || !(playsNotes(type) || alwaysWorked(type))) continue;
        std::unique_ptr<Machine> copy = machine->clone();
        // When the machine cannot copy its state into the clone, it stays on the caller's thread,
        // so rollBack never needs a state it lacks.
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
        noiseReaders[slot] = engine.state_.machines_[slot]->readsNoiseStream();
        randomReaders[slot] = engine.state_.machines_[slot]->drawsRandomNumbers();
    }
    // A stream's readers go to the worker only if every one of them is eligible. Otherwise the
    // readers of that stream are all skipped here and stay with the caller.
    const bool noiseFits = groupFits(noiseReaders);
    const bool randomFits = groupFits(randomReaders);
    // Walking workOrder keeps fixed_ and free_ in work order. onWorker_ stops a slot listed twice
    // from being taken twice, and slots at or beyond n are ignored.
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
    // Shadows are kept only for slots that run on the worker.
    for (int slot = 0; slot < n; ++slot) {
        if (!onWorker_[slot]) shadows_[slot].reset();
    }
    // Each worker slot gets one buffer of interleaved stereo floats; for example, blockFrames_
    // 1000 gives 2000 floats.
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
    // One claim flag per free instrument. Whichever thread exchanges it from 0 to 1 renders that
    // instrument, so each is rendered once per job.
    claimed_ = std::make_unique<std::atomic<uint8_t>[]>(free_.size());
    worked_.assign(n, 0);
    // No thread is started when no slot was taken. The destructor then has nothing to join.
    if (usable()) thread_ = std::thread(&RenderPipeline::workerLoop, this);
}

// Raising jobSeq_ wakes a worker waiting in workerLoop, which sees stop_ and returns before join.
RenderPipeline::~RenderPipeline() {
    if (thread_.joinable()) {
        stop_.store(true);
        jobSeq_.fetch_add(1, std::memory_order_release);
        jobSeq_.notify_one();
        thread_.join();
    }
}

// The states are copied aside before the worker touches the machines, which lets rollBack restore
// them. The job writes into the other buffer set, so results of parity_ stay readable while this
// tick is mixed.
void RenderPipeline::start(int position, int frames, int blockFrames) {
    PlaybackState& state = engine_.state_;
    for (int slot : fixed_) shadows_[slot]->copyStateFrom(*state.machines_[slot]);
    for (int slot : free_) shadows_[slot]->copyStateFrom(*state.machines_[slot]);
    shadowNoise_ = *state.noise_;
    randomBefore_ = *state.random_;
    jobPosition_ = position;
    jobFrames_ = frames;
    jobBlockFrames_ = blockFrames;
    jobParity_ = 1 - parity_;
    // The claims are reset before the release increment, so the worker's acquire sees them
    // cleared.
    for (size_t i = 0; i < free_.size(); ++i) claimed_[i].store(0, std::memory_order_relaxed);
    jobSeq_.fetch_add(1, std::memory_order_release);
    jobSeq_.notify_one();
}

// The caller takes free instruments from the back, then waits until doneSeq_ equals the job's
// sequence.
void RenderPipeline::finish() {
    runShare(false);
    const uint32_t job = jobSeq_.load(std::memory_order_relaxed);
    uint32_t done;
    while ((done = doneSeq_.load(std::memory_order_acquire)) != job) doneSeq_.wait(done, std::memory_order_acquire);
    parity_ = jobParity_;
    pending = true;
    pendingBlockFrames = jobBlockFrames_;
    pendingFrames = jobFrames_;
    // The generator as the tick rendered ahead left it is saved, and the engine's generator is put
    // back to where it stood before that tick.
    randomAfter_ = *engine_.state_.random_;
    *engine_.state_.random_ = randomBefore_;
}

bool RenderPipeline::take() {
    // Someone has drawn from the generator (or set it) since: the tick rendered ahead drew
    // from where it was before, so it is rendered again.
    if (!(*engine_.state_.random_ == randomBefore_)) {
        // rollBack restores the machines and noise stream but leaves the generator as it now
        // stands.
        rollBack();
        return false;
    }
    *engine_.state_.random_ = randomAfter_;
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

// seen starts at 0, matching jobSeq_'s start, so wait blocks until the first start or the
// destructor.
void RenderPipeline::workerLoop() {
    uint32_t seen = 0;
    for (;;) {
        jobSeq_.wait(seen, std::memory_order_acquire);
        seen = jobSeq_.load(std::memory_order_acquire);
        if (stop_.load()) return;
        // The random readers draw from the engine's generator, which the caller's thread
        // leaves alone meanwhile.
        runShare(true);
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
            // Only the worker renders fixed_, before taking free instruments from the front.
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
    // Each machine's tick is applied once per job, before any of its blocks.
    engine_.state_.machines_[slot]->tick();
    const MachineType type = graph.machineTypes[slot];
    // Nothing feeds the machine: worked in its active window or always.
    worked_[slot] = (playsNotes(type) && graph.firstRow[slot] <= jobPosition_ && jobPosition_ <= graph.lastRow[slot]) ||
                    alwaysWorked(type);
}

// Records 0 when the machine is not worked in this tick, 1 when worked and silent, and 2 when work
// reported output.
void RenderPipeline::renderBlock(int slot, int block, int start) {
    uint8_t& result = results_[jobParity_][slot][static_cast<size_t>(block)];
    if (!worked_[slot]) {
        result = 0;
        return;
    }
    // The last block may be shorter: for jobFrames_ 1000 and blocks of 256, starts are 0, 256,
    // 512, 768, and the last holds 232 frames.
    const int frames = std::min(jobBlockFrames_, jobFrames_ - start);
    float* buffer = outputs_[jobParity_][slot].data() + 2 * static_cast<size_t>(start);
    // Cleared first because work processes the block in place.
    std::fill_n(buffer, 2 * static_cast<size_t>(frames), 0.0f);
    result = engine_.state_.machines_[slot]->work(buffer, frames, 1.0f) != 0 ? 2 : 1;
}

void RenderPipeline::render(int slot) {
    startTick(slot);
    int block = 0;
    // Renders the whole tick of one machine, block after block.
    for (int start = 0; start < jobFrames_; start += jobBlockFrames_, ++block) renderBlock(slot, block, start);
}
