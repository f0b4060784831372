// Throughput of each effect kind, in stereo frames per second (items/s), on blocks of one tick.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "machines/qrb_comp.h"
#include "machines/qrb_delay.h"
#include "machines/qrb_disto.h"
#include "machines/qrb_eq.h"
#include "machines/qrb_filter.h"
#include "machines/qrb_flange.h"
#include "machines/qrb_glitch.h"
#include "machines/qrb_reverb.h"
#include "machines/qrb_shaper.h"
#include "song/song_image.h"

namespace {

constexpr int kBlockFrames = 4828;  // one tick at 137 beats per minute, 4 ticks per beat

// A machine with `rows` copies of `row`, the first applied.
template <class M>
std::unique_ptr<Machine> makeEffect(const std::vector<uint8_t>& row, int rows = 1) {
    MachineBlock block;
    block.rowCount = rows;
    for (int i = 0; i < rows; ++i) block.rows.insert(block.rows.end(), row.begin(), row.end());
    auto machine = std::make_unique<M>(block);
    machine->tick();
    return machine;
}

// Feeds a fresh block of a stereo sine mix each iteration (the copy is part of the timing) and
// counts the frames processed; with `tickEachBlock` the machine takes its next row before each block.
void runEffect(benchmark::State& state, std::unique_ptr<Machine> machine, bool tickEachBlock = false) {
    std::vector<float> input(2 * kBlockFrames);
    for (int i = 0; i < kBlockFrames; ++i) {
        input[2 * i] = static_cast<float>(0.4 * std::sin(i * 0.0627) + 0.2 * std::sin(i * 0.31));
        input[2 * i + 1] = static_cast<float>(0.4 * std::sin(i * 0.0441) + 0.2 * std::sin(i * 0.53));
    }
    std::vector<float> block(input.size());
    for (auto _ : state) {
        std::memcpy(block.data(), input.data(), input.size() * sizeof(float));
        if (tickEachBlock) machine->tick();
        machine->work(block.data(), kBlockFrames, 1.0f);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlockFrames);
}

// The glitch restarts its behaviour with every tick's row, as it is driven in the songs.
void BM_Glitch(benchmark::State& state, int behaviour) {
    const std::vector<uint8_t> row = {static_cast<uint8_t>(behaviour), 28, 32, 1, 4, 3, 32, 128};
    runEffect(state, makeEffect<QrbGlitch>(row, 1 << 16), true);
}
BENCHMARK_CAPTURE(BM_Glitch, gate, 1);
BENCHMARK_CAPTURE(BM_Glitch, loop, 2);
BENCHMARK_CAPTURE(BM_Glitch, sampleAndHold, 3);
BENCHMARK_CAPTURE(BM_Glitch, stretch, 4);

// The flange, EQ and shaper rows are the shipped songs' settings.
void BM_Reverb(benchmark::State& state) { runEffect(state, makeEffect<QrbReverb>({128, 100, 200, 150, 0})); }
BENCHMARK(BM_Reverb);

void BM_Delay(benchmark::State& state) {
    runEffect(state, makeEffect<QrbDelay>({200, 200, 120, 120, 43, 57, 0, 0, 100, 100}));
}
BENCHMARK(BM_Delay);

void BM_Flange(benchmark::State& state) { runEffect(state, makeEffect<QrbFlange>({59, 29, 1})); }
BENCHMARK(BM_Flange);

void BM_Eq(benchmark::State& state) { runEffect(state, makeEffect<QrbEq>({1, 144, 128, 67, 0, 75, 0, 128, 0})); }
BENCHMARK(BM_Eq);

void BM_Filter(benchmark::State& state) { runEffect(state, makeEffect<QrbFilter>({2, 20, 0})); }
BENCHMARK(BM_Filter);

void BM_Disto(benchmark::State& state) { runEffect(state, makeEffect<QrbDisto>({40, 200})); }
BENCHMARK(BM_Disto);

void BM_Shaper(benchmark::State& state) { runEffect(state, makeEffect<QrbShaper>({16, 254, 0})); }
BENCHMARK(BM_Shaper);

void BM_Comp(benchmark::State& state) { runEffect(state, makeEffect<QrbComp>({100, 4, 40})); }
BENCHMARK(BM_Comp);

}  // namespace
