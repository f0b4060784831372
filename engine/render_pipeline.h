// The second thread of Engine::renderTick.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "dsp/noise_table.h"
#include "dsp/random.h"
#include "machines/machine.h"

class Engine;

// The second thread of renderTick. The instruments (machines that nothing feeds) of the next
// tick render on it while the caller's thread works the effects and the mixing of this
// tick; each machine does the same operations in the same order as on one thread, into a
// buffer of its own for the whole tick, and the caller's thread adds those buffers into
// their targets in work order, as before. The machines that share a stream (the engine's noise
// stream, or its random generator: Machine::readsNoiseStream, drawsRandomNumbers) stay
// together on one side, in work order. The other instruments are free:
// the pipeline thread takes them from the front of the list, and the caller's thread, once
// its own work for the tick is done, takes them from the back.
//
// The instruments rendered ahead are one tick beyond the rest of the engine. Before a tick
// is rendered ahead their states (and the noise stream and the random generator) are
// copied aside; a snapshot or a copy of the engine takes them from there, and anything that
// cannot use the tick rendered ahead (a different block size, live rendering, a restore)
// copies them back first. Until the tick rendered ahead is taken, the engine's generator
// stands where it was before that tick.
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
    // Takes the tick rendered ahead for mixing, with the engine's generator where it left it;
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
    RandomGenerator randomBefore_;  // the engine's generator before the tick rendered ahead
    RandomGenerator randomAfter_;   // and after it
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
