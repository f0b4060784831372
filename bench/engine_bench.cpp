// The engine's clockwork on the piece itself: whole renders as a user waits for them, fixed
// windows over the densest sections, and the 16-bit conversion. Items are frames, so items
// per second ÷ 44,100 is the multiple of real time (the realtime_x counter); the renders are
// timed by the wall clock, so that the second thread counts as what it saves.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/piece_images.h"
#include "engine/engine.h"
#include "machines/machine_factory.h"

namespace {

constexpr int kTicksPerBar = 16;  // the piece: tpb 4, four beats a bar

int64_t renderToEnd(Engine& engine, std::vector<int16_t>& pcm) {
    int64_t frames = 0;
    while (const int n = engine.renderTick(pcm.data())) {
        frames += n;
        benchmark::DoNotOptimize(pcm.data());
    }
    return frames;
}

void setRate(benchmark::State& state, int64_t frames) {
    state.SetItemsProcessed(frames);
    state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
}

// The whole piece from engine start-up (tables, machines, samples) to its last tick, as
// `player -render` does it without writing the file. Arguments: piece (0 full, 1 compo), threads.
void BM_RenderPiece(benchmark::State& state) {
    const SongDescription song = pieceSong(state.range(0) == 0 ? Piece::Full : Piece::Compo);
    std::vector<int16_t> pcm(2 * static_cast<size_t>(kMixBufferFrames));
    int64_t frames = 0;
    for (auto _ : state) {
        auto engine = startEngine(song);
        engine->setRenderThreads(static_cast<int>(state.range(1)));
        frames += renderToEnd(*engine, pcm);
    }
    setRate(state, frames);
}
BENCHMARK(BM_RenderPiece)
    ->ArgNames({"piece", "threads"})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// Bars [from, to) of the full piece: the engine plays up to `from` once, untimed, and each
// iteration goes on from a copy of that state. Arguments: first bar, bar after the last, threads.
void BM_RenderWindow(benchmark::State& state) {
    const SongDescription song = pieceSong(Piece::Full);
    const int fromTick = (static_cast<int>(state.range(0)) - 1) * kTicksPerBar;
    const int toTick = (static_cast<int>(state.range(1)) - 1) * kTicksPerBar;
    std::vector<int16_t> pcm(2 * static_cast<size_t>(kMixBufferFrames));
    auto start = startEngine(song);
    start->setRenderThreads(1);
    while (start->songPosition() < fromTick) start->renderTick(pcm.data());
    int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<Engine>(*start);
        engine->setRenderThreads(static_cast<int>(state.range(2)));
        engine->setEndTick(toTick);
        state.ResumeTiming();
        frames += renderToEnd(*engine, pcm);
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    setRate(state, frames);
}
// The densest stretches of the full piece (the most monsta voices and unison copies): the
// third pass of the theme in the first drop, and the lift of the second drop to B minor.
BENCHMARK(BM_RenderWindow)
    ->ArgNames({"from_bar", "to_bar", "threads"})
    ->Args({49, 57, 1})
    ->Args({49, 57, 2})
    ->Args({129, 137, 1})
    ->Args({129, 137, 2})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

void BM_ToPcm16(benchmark::State& state) {
    const Engine engine(SongDescription{{'Z', 'T', 'K', 0}, 137, 4, 0, {MachineType::Master}, {0}, {}, {}, {}, {}, {}}, createMachine);
    std::vector<float> in(2 * 4828);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 200) / 100.0f - 1.0f;
    std::vector<int16_t> out(in.size());
    for (auto _ : state) {
        engine.toPcm16(in.data(), out.data(), static_cast<int>(in.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 4828);
}
BENCHMARK(BM_ToPcm16);

}  // namespace
