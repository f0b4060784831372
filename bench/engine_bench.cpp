// The engine's clockwork: rendering whole ticks of a song, and the 16-bit conversion.
// Items are frames, so items per second ÷ 44,100 is the multiple of real time.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <variant>
#include <vector>

#include "engine/engine.h"
#include "engine/machine_factory.h"

namespace {

std::vector<uint8_t> readImage(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Renders the song of `path` tick by tick from its start, wrapping to a fresh engine at the end.
void renderSongTicks(benchmark::State& state, const char* path) {
    const std::vector<uint8_t> image = readImage(path);
    if (image.empty()) {
        state.SkipWithError("song image not found");
        return;
    }
    const SongDescription song = std::get<SongDescription>(readSongImage(image));
    std::vector<int16_t> out(2 * kMixBufferFrames);
    auto engine = startEngine(song);
    int64_t frames = 0;
    for (auto _ : state) {
        if (engine->atEnd()) {
            state.PauseTiming();
            engine = startEngine(song);
            state.ResumeTiming();
        }
        frames += engine->renderTick(out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(frames);
    state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
}

void BM_RenderFullPiece(benchmark::State& state) { renderSongTicks(state, SONG_IMAGE_DIR "/full.img"); }
BENCHMARK(BM_RenderFullPiece)->Unit(benchmark::kMillisecond)->MinTime(5.0);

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
