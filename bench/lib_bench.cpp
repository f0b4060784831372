// The library on the full piece, as a program that loads it and then jumps around in it would
// use it: lantern_prepare over the whole song, the memory that leaves, and seeks anywhere in the
// passed song, each timed to the first block after it (1,024 frames), with the audio kept and
// without. Run with --benchmark_filter=Library: three repetitions, min and median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <vector>

#include "bench/piece_images.h"
#include "lantern/lantern.h"

namespace {

constexpr int kSeeks = 40;
constexpr int kBlockFrames = 1024;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Argument: keep_audio. The time is a seek's, to its first block; the counters are the pass's
// seconds, the kept bytes after it and the slowest seek.
void BM_LibraryFullPiece(benchmark::State& state) {
    const auto image = pieceImage(Piece::Full);
    std::vector<int16_t> block(2 * kBlockFrames);
    for (auto _ : state) {
        lantern_options options;
        lantern_options_init(&options);
        options.keep_audio = static_cast<int32_t>(state.range(0));
        lantern_song* song = lantern_open_ex(image.data(), image.size(), &options, nullptr);
        if (song == nullptr) {
            state.SkipWithError("the piece does not open");
            return;
        }
        auto start = std::chrono::steady_clock::now();
        lantern_prepare(song, INT32_MAX);
        state.counters["prepare_s"] = secondsSince(start);
        state.counters["memory_MB"] = static_cast<double>(lantern_memory_bytes(song)) / 1e6;

        // Seeks spread over the whole song, to frames inside ticks, in an order that jumps.
        const int64_t length = lantern_length_frames(song);
        double total = 0, slowest = 0;
        uint64_t step = 0x9e3779b97f4a7c15u;
        for (int seek = 0; seek < kSeeks; ++seek) {
            step = step * 6364136223846793005u + 1442695040888963407u;
            const int64_t frame = static_cast<int64_t>((step >> 11) % static_cast<uint64_t>(length - kBlockFrames));
            start = std::chrono::steady_clock::now();
            lantern_seek_frame(song, frame);
            lantern_render(song, block.data(), kBlockFrames);
            const double took = secondsSince(start);
            benchmark::DoNotOptimize(block.data());
            total += took;
            slowest = std::max(slowest, took);
        }
        state.SetIterationTime(total / kSeeks);
        state.counters["slowest_seek_ms"] = slowest * 1e3;
        lantern_close(song);
    }
}
BENCHMARK(BM_LibraryFullPiece)
    ->ArgName("keep_audio")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
