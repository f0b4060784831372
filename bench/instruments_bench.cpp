// Frames per second (items/s) of every note-playing kind at typical settings; real time is
// 44,100 frames per second. Each iteration is one tick of 4,828 frames (137 bpm, 4 ticks per
// beat) with the machine's tick before it, as the engine drives it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/curve_tables.h"
#include "dsp/noise_table.h"
#include "dsp/random.h"
#include "dsp/wave_tables.h"
#include "machines/machine.h"
#include "machines/qrb_bandsaw.h"
#include "machines/qrb_drum.h"
#include "machines/qrb_monsta.h"
#include "machines/qrb_sampler.h"
#include "machines/qrb_sweep.h"
#include "machines/qrb_sweep_b.h"

namespace {

constexpr int kTickFrames = 4828;
constexpr int kRows = 64;  // played in a loop

void buildTables() {
    static const bool built = [] {
        resetRandom();
        initWaveTables();
        initCurveTables();
        initNoiseTable();
        return true;
    }();
    (void)built;
}

// A block of kRows rows for one track: `globals` at row 0 then NO_VALUE; each note byte
// (`noteBytes` of them after the globals) holds `note` every `spacing` rows and 0 between.
MachineBlock noteRows(const std::vector<uint8_t>& globals, int noteBytes, int spacing, int note) {
    const size_t bytes = globals.size() + static_cast<size_t>(noteBytes);
    MachineBlock block;
    block.tracks = 1;
    block.rowCount = kRows;
    block.rows.resize(bytes * kRows);
    for (int i = 0; i < kRows; ++i) {
        for (size_t j = 0; j < bytes; ++j) {
            uint8_t value;
            if (j < globals.size()) {
                value = i == 0 ? globals[j] : kNoValue;
            } else {
                value = i % spacing == 0 ? static_cast<uint8_t>(note + (i / spacing) % 5) : 0;
            }
            block.rows[static_cast<size_t>(i) * bytes + j] = value;
        }
    }
    return block;
}

void runTicks(benchmark::State& state, Machine& machine) {
    std::vector<float> block(2 * kTickFrames);
    for (auto _ : state) {
        // The rows repeat, so every iteration sounds alike however many run.
        if (machine.rowIndex >= machine.rowCount) machine.rowIndex = 0;
        machine.tick();
        benchmark::DoNotOptimize(machine.work(block.data(), kTickFrames, 1.0f));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kTickFrames);
}

void BM_QrbDrum(benchmark::State& state) {
    buildTables();
    // All three voices struck on every tick, with decays longer than a tick.
    std::vector<uint8_t> strike = {31, 3, 40, 128, 60, 64, 30, 100, 20, 128, 30, 64, 20, 64, 254, 200, 150};
    MachineBlock block;
    block.rowCount = kRows;
    for (int i = 0; i < kRows; ++i) block.rows.insert(block.rows.end(), strike.begin(), strike.end());
    QrbDrum drum(block);
    runTicks(state, drum);
}
BENCHMARK(BM_QrbDrum);

// A saw, a square and a triangle, low-pass with envelope and LFO, a long hold and release.
// A note every 4 ticks alternates the pair, so both voices of the track always sound.
void BM_QrbMonsta(benchmark::State& state) {
    buildTables();
    const auto unison = static_cast<uint8_t>(state.range(0));
    const std::vector<uint8_t> patch = {unison, 2,  200, 128, 3,  100, 140, 5,  120, 116, 128, 1,  128, 30, 1,
                                        10,     200, 100, 200, 1, 10,  100, 100, 200, 160, 100, 140, 0,  100};
    QrbMonsta synth(noteRows(patch, 1, 4, 0x41));
    runTicks(state, synth);
}
BENCHMARK(BM_QrbMonsta)->Arg(1)->Arg(4)->Arg(8);

// Two GSM samples of 7,360 samples at half rate; a note every 2 ticks keeps A and B sounding.
void BM_QrbSampler(benchmark::State& state) {
    buildTables();
    MachineBlock block = noteRows({}, 5, 2, 0x41);
    uint32_t seed = 12345;
    for (uint8_t slot = 0; slot < 2; ++slot) {
        SampleRecord record;
        record.slot = slot;
        record.decodedSize = 23 * 640;
        // Any bytes decode in this packing; these give a noisy sound.
        for (int k = 0; k < 23 * 65; ++k) {
            seed = seed * 1103515245u + 12345u;
            record.data.push_back(static_cast<uint8_t>(seed >> 16));
        }
        block.samples.push_back(std::move(record));
    }
    // Track bytes 1..4 (slot, volume, effect, value): slot 0 or 1, volume 0, no effect.
    for (int i = 0; i < kRows; ++i) {
        uint8_t* track = block.rows.data() + static_cast<size_t>(i) * 5;
        track[1] = static_cast<uint8_t>(i / 2 % 2);
        track[2] = track[3] = track[4] = 0;
    }
    QrbSampler sampler(block);
    runTicks(state, sampler);
}
BENCHMARK(BM_QrbSampler);

void BM_QrbSweep(benchmark::State& state) {
    buildTables();
    // Saw and square through the low-pass sweep; a new note every 4 ticks hands the old one to the tail.
    const std::vector<uint8_t> globals = {2, 1, 200, 100, 130, 1, 40, 100, 60, 100};
    QrbSweep sweep(noteRows(globals, 1, 4, 0x41));
    runTicks(state, sweep);
}
BENCHMARK(BM_QrbSweep);

void BM_QrbBandsaw(benchmark::State& state) {
    buildTables();
    // Low-pass, a 2 s sustain and a 0.5 s release: the new note overlaps the old one's release.
    const std::vector<uint8_t> globals = {128, 132, 1, 5, 160, 20, 50, 1, 60, 40, 30, 128, 50};
    QrbBandsaw synth(noteRows(globals, 1, 4, 0x41));
    runTicks(state, synth);
}
BENCHMARK(BM_QrbBandsaw);

void BM_QrbSweepB(benchmark::State& state) {
    buildTables();
    const std::vector<uint8_t> globals = {128, 2, 4, 200, 150, 132, 1, 5, 160, 20, 50, 1, 60, 40, 30, 128, 50};
    QrbSweepB synth(noteRows(globals, 1, 4, 0x41));
    runTicks(state, synth);
}
BENCHMARK(BM_QrbSweepB);

}  // namespace
