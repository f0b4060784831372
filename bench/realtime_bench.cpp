// The streaming loop of live playback over a whole piece, on the fake device whose cursor moves
// one SDL device period (512 frames) at a time. worst_block_us is the longest pass (rendering,
// conversion, ring write and, at a tick's end, the next tick), worst_block_audio_us the
// duration of the block it wrote, worst_block_load their ratio, p999_pass_us the 99.9th
// percentile of the passes; mean_load is the CPU time of all passes over the audio time. The ring holds two seconds, so a block may now and then take
// longer than it lasts, but the loop must keep up on average (mean_load below 1).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "app/realtime_player.h"
#include "bench/piece_images.h"
#include "song/machine_kinds.h"
#include "song/song_image.h"
#include "support/fake_audio_device.h"

namespace {

constexpr int kDevicePeriodFrames = 512;

// CPU time of this thread: what a pass costs, whatever else the machine runs meanwhile.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A dense stand-in for a piece: eight eight-voice unison synthesizers with resonant filters,
// a note each every half beat, through two echoes and a reverb; 26 seconds long.
std::vector<uint8_t> denseSong() {
    constexpr int kTicks = 240;
    constexpr int kSynths = 8;
    const MachineType monsta = MachineType::Monsta;
    SongDescription song;
    song.tickCount = kTicks;
    song.machineTypes = {MachineType::Master};
    song.blocks.resize(1);
    song.masterVolume = {200};
    song.masterTpb = {4};
    song.masterBpm = {137};
    const int firstEffect = kSynths + 1;
    for (int m = 0; m < kSynths; ++m) {
        MachineBlock block;
        block.tracks = 1;
        block.rowCount = kTicks;
        const int bytes = rowBytes(monsta, 1);
        block.rows.assign(static_cast<size_t>(kTicks) * bytes, kNoValue);
        const uint8_t first[] = {8,  2,  200, 128, 3,   180, 140, 5,  150, 116, 100, 1,   120, 60, 2,
                                 20, 180, 10, 100, 5,   30,  100, 10, 80,  160, 40,  140, 0,   100};
        std::copy(std::begin(first), std::end(first), block.rows.begin());
        for (int tick = 0; tick < kTicks; ++tick) {
            const bool noteNow = (tick + m) % 2 == 0;
            block.rows[static_cast<size_t>(tick) * bytes + bytes - 1] =
                noteNow ? static_cast<uint8_t>(0x30 + 16 * (m % 3) + 1 + (tick / 2 + m) % 12) : 0;
        }
        song.machineTypes.push_back(monsta);
        song.blocks.push_back(block);
        song.connections.push_back({static_cast<uint8_t>(m + 1), 0, 90});
        song.connections.push_back({static_cast<uint8_t>(m + 1), static_cast<uint8_t>(firstEffect + m % 3), 120});
    }
    const std::vector<std::pair<MachineType, std::vector<uint8_t>>> effects = {
        {MachineType::Delay, {150, 150, 120, 130, 43, 57, 0, 0, 100, 90}},
        {MachineType::Delay, {150, 150, 100, 100, 120, 90, 0, 0, 80, 80}},
        {MachineType::Reverb, {160, 120, 200, 128, 0}},
    };
    for (const auto& [type, row] : effects) {
        MachineBlock block;
        block.rowCount = 1;
        block.rows = row;
        song.machineTypes.push_back(type);
        song.blocks.push_back(block);
        song.connections.push_back({static_cast<uint8_t>(song.machineCount() - 1), 0, 160});
    }
    for (int slot = 1; slot < song.machineCount(); ++slot) song.workOrder.push_back(static_cast<uint8_t>(slot));
    song.workOrder.push_back(0);
    return writeSongImage(song);
}

void streamWholePiece(benchmark::State& state, const std::vector<uint8_t>& image) {
    if (image.empty()) {
        state.SkipWithError("song image not found");
        return;
    }
    double longestPassSeconds = 0.0;
    int longestPassFrames = 0;
    double totalSeconds = 0.0;
    int64_t totalFrames = 0;
    std::vector<double> passSeconds;
    for (auto _ : state) {
        auto fake = std::make_unique<FakeAudioDevice>();
        FakeAudioDevice& device = *fake;
        RealtimePlayer player(std::move(fake));
        player.startUp(std::get<SongDescription>(readSongImage(image)));
        while (player.engine().songPosition() <= player.engine().tickCount()) {
            device.advance(kDevicePeriodFrames);
            while (player.freeFrames(player.writePosition()) > 0) {
                const int before = player.framesWritten();
                const double start = threadSeconds();
                player.streamPass();
                const double seconds = threadSeconds() - start;
                totalSeconds += seconds;
                passSeconds.push_back(seconds);
                totalFrames += player.framesWritten() - before;
                if (seconds > longestPassSeconds) {
                    longestPassSeconds = seconds;
                    longestPassFrames = player.framesWritten() - before;
                }
            }
            device.written.clear();
        }
    }
    // A shared machine preempts now and then: the 99.9th percentile shows what is not noise.
    const auto percentile = passSeconds.begin() + static_cast<std::ptrdiff_t>(passSeconds.size() * 999 / 1000);
    std::nth_element(passSeconds.begin(), percentile, passSeconds.end());
    const double longestBlockSeconds = static_cast<double>(longestPassFrames) / kDeviceFrameRate;
    state.SetItemsProcessed(totalFrames);
    state.counters["worst_block_us"] = longestPassSeconds * 1e6;
    state.counters["worst_block_audio_us"] = longestBlockSeconds * 1e6;
    state.counters["worst_block_load"] = longestBlockSeconds > 0.0 ? longestPassSeconds / longestBlockSeconds : 0.0;
    state.counters["p999_pass_us"] = passSeconds.empty() ? 0.0 : *percentile * 1e6;
    state.counters["mean_load"] = totalSeconds * kDeviceFrameRate / static_cast<double>(totalFrames);
}

void BM_StreamingLoopFullPiece(benchmark::State& state) {
    const auto image = pieceImage(Piece::Full);
    streamWholePiece(state, std::vector<uint8_t>(image.begin(), image.end()));
}
BENCHMARK(BM_StreamingLoopFullPiece)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StreamingLoopDenseSong(benchmark::State& state) { streamWholePiece(state, denseSong()); }
BENCHMARK(BM_StreamingLoopDenseSong)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
