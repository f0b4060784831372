// The composer's loop on the full piece, as songtool play runs it (the fake device stands in
// for the sound card; the streaming passes run here, the checkpoint pass and the worker on
// threads of their own). Every figure is taken after the checkpoint pass has been over the
// whole piece once.
//   SnapshotFullPiece   the whole playing state at bar 100: time, and its bytes on the heap
//   CheckpointsFullPiece the first pass over the full piece, on the threads songtool play gives it:
//                       its time, and the memory of all checkpoints (one a bar)
//   SeekToBar150        from the key to the first sample of bar 150 in the ring
//   EditToSound         from saving an edit of bar 100 while bar 99 plays to the first sample
//                       of the new version in the ring (the ring then holds bar 100 as edited):
//                       compile, compare, prepare, hand over; the counters split it into the
//                       compile (with the new version's start engine) and the rest
//                       (songtool play --watch waits SourceWatch::kQuietMs more for the save to settle)
//   EditInLoopToSound   the same edit while a loop over bars 97-104 plays bar 102, after bar 100
//                       has played in this lap: to the new version in the ring from where the
//                       listener is (the pass first renders bars 100-102 anew)
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/render_threads.h"
#include "support/fake_audio_device.h"
#include "tools/songtool/language/song_source.h"
#include "tools/songtool/play/play_session.h"

namespace {

constexpr int kTicksPerBar = 16;

size_t heapBytes() { return mallinfo2().uordblks; }

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::shared_ptr<SongVersion> compileVersion(const std::string& path) {
    auto compiled = compileSongFile(path, "full");
    if (std::holds_alternative<SourceError>(compiled)) return nullptr;
    return std::make_shared<SongVersion>(loadedFromCompiled(std::move(std::get<CompiledSong>(compiled)), "lantern"));
}

// A copy of the piece's source with its samples, in a folder of its own, playing at bar 99
// with the checkpoint pass over the whole piece.
class PieceAtBar99 {
public:
    PieceAtBar99() {
        folder_ = std::filesystem::temp_directory_path() / "composer_bench";
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        std::filesystem::copy(std::filesystem::path(SONG_SOURCE_DIR) / "samples", folder_ / "samples");
        source_ = (folder_ / "lantern.toml").string();
        text_ = readText(std::filesystem::path(SONG_SOURCE_DIR) / "lantern.toml");
        std::ofstream(source_) << text_;
        auto fake = std::make_unique<FakeAudioDevice>();
        device_ = fake.get();
        PlayRange range;
        range.from = 98 * kTicksPerBar;
        range.loop = std::make_pair(96 * kTicksPerBar, 104 * kTicksPerBar);  // b97:b105, for the loop's benchmark
        version_ = compileVersion(source_);
        range.to = version_->loaded.song.tickCount;
        session_ = std::make_unique<PlaySession>(version_, std::move(fake), range);
        session_->start(false);
        session_->checkpoints().waitFor(range.to);
        settle();
    }
    ~PieceAtBar99() {
        session_.reset();
        std::filesystem::remove_all(folder_);
    }

    // Hands the worker's engine to the ring: the first sample of it is in the ring after this.
    void settle() {
        session_->waitUntilIdle();
        session_->update();
        session_->streamer().pass();
        session_->update();
    }
    // The device plays `frames` more frames, and the streamer fills the ring behind them.
    void listen(int frames) {
        device_->advance(frames);
        session_->streamer().pass();
    }
    // settle(), and the seconds from `start` to the write of tick `tick` into the ring.
    double settleTimed(std::chrono::steady_clock::time_point start, int tick) {
        double seconds = -1.0;
        device_->onLock = [&] {
            if (seconds < 0.0 && session_->streamer().renderedTick() > tick) seconds = secondsSince(start);
        };
        settle();
        device_->onLock = nullptr;
        return seconds;
    }
    // Saves the piece's source with its arrangement's snare roll moved from bar 125 to bar 100,
    // or back, whichever it does not hold now.
    void saveEdit() {
        edited_ = !edited_;
        std::string text = text_;
        const std::string from = "snare = [\"125 roll\"]";
        if (edited_) text.replace(text.find(from), from.size(), "snare = [\"100 roll\"]");
        std::ofstream(source_) << text;
    }
    // Until the streamer has taken the edit's engine; the seconds from `start` to its first
    // write into the ring.
    double settleEdit(std::chrono::steady_clock::time_point start) {
        double seconds = -1.0;
        device_->onLock = [&] {
            if (seconds < 0.0 && !session_->streamer().handOverPending()) seconds = secondsSince(start);
        };
        do settle();
        while (session_->status().preparing || session_->streamer().handOverPending());
        device_->onLock = nullptr;
        return seconds;
    }

    PlaySession& session() { return *session_; }
    const std::string& source() const { return source_; }

private:
    std::filesystem::path folder_;
    std::string source_;
    std::string text_;
    bool edited_ = false;
    FakeAudioDevice* device_ = nullptr;
    std::shared_ptr<SongVersion> version_;
    std::unique_ptr<PlaySession> session_;
};

PieceAtBar99& piece() {
    static PieceAtBar99 piece;
    return piece;
}

void BM_SnapshotFullPiece(benchmark::State& state) {
    auto engine = startEngine(piece().session().version().loaded.song);
    std::vector<int16_t> scratch(2 * static_cast<size_t>(engine->longestTick()));
    while (engine->songPosition() < 99 * kTicksPerBar) engine->renderTick(scratch.data());
    size_t bytes = 0;
    for (auto _ : state) {
        const size_t before = heapBytes();
        PlaybackState snapshot = engine->snapshot();
        bytes = heapBytes() - before;
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotFullPiece)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_CheckpointsFullPiece(benchmark::State& state) {
    const SongVersion& version = piece().session().version();
    for (auto _ : state) {
        const size_t before = heapBytes();
        CheckpointStore store(*version.start, kTicksPerBar, size_t{1} << 30, offlineRenderThreads());
        store.waitFor(version.tempo.tickCount());
        state.counters["checkpoints"] = static_cast<double>(store.count());
        state.counters["bytes"] = static_cast<double>(heapBytes() - before);
    }
}
BENCHMARK(BM_CheckpointsFullPiece)->Unit(benchmark::kSecond)->Iterations(1);

void BM_SeekToBar150(benchmark::State& state) {
    PieceAtBar99& p = piece();
    for (auto _ : state) {
        p.session().home();
        p.settle();
        const auto start = std::chrono::steady_clock::now();
        p.session().stepBars(149);
        state.SetIterationTime(p.settleTimed(start, 149 * kTicksPerBar));
    }
}
BENCHMARK(BM_SeekToBar150)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);

void BM_EditToSound(benchmark::State& state) {
    PieceAtBar99& p = piece();
    for (auto _ : state) {
        p.session().home();
        p.session().stepBars(98);
        p.settle();
        p.listen(TickStreamer::kCutLeadFrames + 2205);  // 50 ms into bar 99
        const auto start = std::chrono::steady_clock::now();
        p.saveEdit();
        auto next = compileVersion(p.source());
        const double compiled = secondsSince(start);
        p.session().reload(next);
        const double total = p.settleTimed(start, 99 * kTicksPerBar);
        state.SetIterationTime(total);
        state.counters["compile_ms"] = compiled * 1e3;
        state.counters["rest_ms"] = (total - compiled) * 1e3;
    }
}
BENCHMARK(BM_EditToSound)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);

void BM_EditInLoopToSound(benchmark::State& state) {
    PieceAtBar99& p = piece();
    p.session().toggleLoop();
    for (auto _ : state) {
        p.session().home();
        p.session().stepBars(101);  // bar 102
        p.settle();
        p.listen(TickStreamer::kCutLeadFrames + 2205);
        const auto start = std::chrono::steady_clock::now();
        p.saveEdit();
        auto next = compileVersion(p.source());
        const double compiled = secondsSince(start);
        p.session().reload(next);
        const double total = p.settleEdit(start);
        state.SetIterationTime(total);
        state.counters["compile_ms"] = compiled * 1e3;
        state.counters["rest_ms"] = (total - compiled) * 1e3;
    }
    p.session().toggleLoop();
}
BENCHMARK(BM_EditInLoopToSound)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);

}  // namespace
