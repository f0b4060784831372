// Throughput of the DSP primitives, in samples per second (items/s).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "dsp/adsr_envelope.h"
#include "dsp/band_limited_saw.h"
#include "dsp/biquad.h"
#include "dsp/curve_tables.h"
#include "dsp/lfo.h"
#include "dsp/oscillator_waveform.h"
#include "dsp/random.h"
#include "dsp/state_variable_filter.h"
#include "dsp/wave_tables.h"

namespace {

// Each timed iteration runs this many frames, and the items count is iterations times this, so
// items per second reads as samples per second.
constexpr int kBlockFrames = 1024;

void buildTables() {
    // The static local runs the lambda once per process, so every later call from another
    // benchmark costs only a check. The random state is reset before the tables are built.
    static const bool built = [] {
        resetRandom();
        initWaveTables();
        initCurveTables();
        return true;
    }();
    (void)built;
}

// Runs `sample(i)` for a block of frames per iteration and counts the frames.
template <typename Sample>
void runBlocks(benchmark::State& state, Sample&& sample) {
    for (auto _ : state) {
        float sum = 0.0f;
        for (int i = 0; i < kBlockFrames; ++i) sum += sample(i);
        // Keeps the summed results observable so the per-frame calls cannot be optimized away.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kBlockFrames);
}

void BM_WaveLookup(benchmark::State& state, int waveform) {
    buildTables();
    float phase = 0.0f;
    runBlocks(state, [&](int) {
        // A step of 0.00731 wrapped into [0, 1) gives one cycle about every 137 frames.
        phase += 0.00731f;
        if (phase >= 1.0f) phase -= 1.0f;
        return waveLookup(waveform, phase);
    });
}
BENCHMARK_CAPTURE(BM_WaveLookup, sine, 0);
BENCHMARK_CAPTURE(BM_WaveLookup, square, 1);
BENCHMARK_CAPTURE(BM_WaveLookup, triangle, 4);

void BM_OscillatorWaveform(benchmark::State& state, int id) {
    // The function is fetched from the table once, outside the timed loop.
    const OscillatorFunction function = OscillatorWaveform[id];
    double phase = 12.0;  // phases are never wrapped by the synthesizer
    runBlocks(state, [&](int) {
        phase += 0.00731;
        return function(phase);
    });
}
BENCHMARK_CAPTURE(BM_OscillatorWaveform, sine, 1);
BENCHMARK_CAPTURE(BM_OscillatorWaveform, saw, 2);

void BM_CurveValue(benchmark::State& state) {
    buildTables();
    float position = 0.0f;
    runBlocks(state, [&](int) {
        // Rising 0.0001 per frame and restarting at 0 once past 1.0, the position sweeps the curve
        // about every 10,000 frames.
        position += 0.0001f;
        if (position > 1.0f) position = 0.0f;
        return curveValue(32768, position);
    });
}
BENCHMARK(BM_CurveValue);

void BM_AdsrEnvelopeNext(benchmark::State& state) {
    AdsrEnvelope envelope;
    envelope.attackFrames = 441;
    envelope.decayFrames = 4410;
    envelope.holdFrames = 4410;
    envelope.releaseFrames = 4410;
    envelope.sustainLevel = 0.6f;
    envelope.trigger();
    runBlocks(state, [&](int) {
        // Re-triggering keeps all phases in the measurement. With these lengths, next() enters
        // release after 9,262 frames and finishes 4,411 frames later, so one cycle is 13,673
        // frames.
        if (envelope.isFinished()) envelope.trigger();
        return envelope.next();
    });
}
BENCHMARK(BM_AdsrEnvelopeNext);

void BM_LfoNext(benchmark::State& state) {
    Lfo lfo;
    lfo.setRate(200);
    runBlocks(state, [&](int) { return lfo.next(); });
}
BENCHMARK(BM_LfoNext);

void BM_StateVariableFilterProcess(benchmark::State& state) {
    StateVariableFilter filter;
    // The coefficients are set once here, so only process() is timed.
    filter.set(2000.0f, 0.4f);
    float x = 0.0f;
    runBlocks(state, [&](int) {
        // x ramps from -1 by 0.01 and jumps back once past 0.9, a sawtooth of roughly 190 frames.
        x = x > 0.9f ? -1.0f : x + 0.01f;
        return filter.process(x, StateVariableFilter::Low);
    });
}
BENCHMARK(BM_StateVariableFilterProcess);

// The sweeping instruments set the coefficients for every frame.
void BM_StateVariableFilterSetAndProcess(benchmark::State& state) {
    StateVariableFilter filter;
    float x = 0.0f, cutoff = 500.0f;
    runBlocks(state, [&](int) {
        x = x > 0.9f ? -1.0f : x + 0.01f;
        // The cutoff climbs 1 per frame from 500 and restarts once past 15,000, a sweep of about
        // 14,500 frames.
        cutoff = cutoff > 15000.0f ? 500.0f : cutoff + 1.0f;
        filter.set(cutoff, 0.4f);
        return filter.process(x, StateVariableFilter::Low);
    });
}
BENCHMARK(BM_StateVariableFilterSetAndProcess);

// Setup and process per sample, as the synthesizer voices call it.
void BM_BiquadFilterFunction(benchmark::State& state) {
    // The biquad carries the filter state across calls and blocks.
    Biquad biquad;
    const FilterFunctionType filter = FilterFunction[1];
    float x = 0.0f, cutoff = 500.0f;
    runBlocks(state, [&](int) {
        x = x > 0.9f ? -1.0f : x + 0.01f;
        cutoff = cutoff > 15000.0f ? 500.0f : cutoff + 1.0f;
        return filter(x, cutoff, 2.0f, biquad);
    });
}
BENCHMARK(BM_BiquadFilterFunction);

void BM_BandLimitedSawNext(benchmark::State& state) {
    BandLimitedSaw saw;
    runBlocks(state, [&](int) { return saw.next(0.005); });
}
BENCHMARK(BM_BandLimitedSawNext);

}  // namespace
