// qrb_sweep: pending notes, fade-in and tail fade-out, detune, the filter sweep and its limits.
#include <gtest/gtest.h>

#include <memory>

#include "dsp/curve_tables.h"
#include "dsp/float32.h"
#include "dsp/state_variable_filter.h"
#include "dsp/wave_tables.h"
#include "machines/qrb_sweep.h"
#include "support/machines.h"
#include "support/signals.h"

namespace {

using S = QrbSweep;

struct SweepRig {
    // The comma operator runs initTables() before makeMachine, so the tables exist when the
    // machine is built in the member initializer.
    explicit SweepRig(const Rows& rows) : sweep((initTables(), makeMachine<QrbSweep>(rows))) {}
    std::unique_ptr<QrbSweep> sweep;
};

std::vector<uint8_t> sweepRow(std::initializer_list<std::pair<int, int>> set, int note = 0) {
    // row() sets only the listed parameters; the note byte is written separately, 0 by default.
    std::vector<uint8_t> r = row(S::kRowBytes, set);
    r[S::Note] = static_cast<uint8_t>(note);
    return r;
}

// Saw and square at equal levels, unfiltered.
std::vector<uint8_t> plain(int note) {
    // With FilterOutput 0 the filter state stays at 0, as OutputZeroComputesNoCoefficients checks.
    return sweepRow({{S::Waveform1, 2}, {S::Waveform2, 1}, {S::Level1, 200}, {S::Level2, 100}, {S::Detune, 128},
                     {S::FilterOutput, 0}, {S::Cutoff, 100}, {S::Resonance, 50}, {S::FilterEnvTime, 20},
                     {S::FilterEnvAmount, 100}},
                    note);
}

// The unfaded, unfiltered mix of a voice starting at phase 0, frame by frame.
std::vector<float> rawMix(const QrbSweep::SweepVoice& v, int frames) {
    std::vector<float> out;
    double phase1 = 0.0, phase2 = 0.0;
    for (int k = 0; k < frames; ++k) {
        // Each oscillator value is rounded through f32 before mixing and the sum is halved,
        // matching the voice's float steps so tests can compare exactly.
        const double a = f32(waveLookup(v.params[S::Waveform1], f32(phase1)) * static_cast<double>(v.level1));
        const double b = f32(waveLookup(v.params[S::Waveform2], f32(phase2)) * static_cast<double>(v.level2));
        out.push_back(f32((b + a) * 0.5));
        // Phases accumulate in double from 0, so rawMix matches a voice only from its note's first
        // frame, or a tail when indexed past the frames already played.
        phase1 += v.increment1;
        phase2 += v.increment2;
    }
    return out;
}

}  // namespace

TEST(QrbSweep, FirstWorkHandlesThePendingNoteOffSilently) {
    SweepRig rig({plain(0)});
    // At construction the pending note is 255 and row 0's parameters are already in current().
    EXPECT_EQ(rig.sweep->pendingNote(), 255);
    EXPECT_EQ(rig.sweep->current().params[S::Waveform1], 2);
    rig.sweep->tick();
    int result = 0;
    // The first block plays the pending note-off: silence, yet result 1; note byte 0 then becomes
    // pending and the tail is left inactive with a 600-frame fade-out.
    EXPECT_EQ(render(*rig.sweep, 100, 1.0f, &result), std::vector<float>(200, 0.0f));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(rig.sweep->pendingNote(), 0);
    EXPECT_EQ(rig.sweep->tail().active, 0);
    EXPECT_EQ(rig.sweep->tail().fadeOut, 600u);
}

TEST(QrbSweep, NoteFadesInOver60Frames) {
    SweepRig rig({plain(0), plain(0x41)});
    rig.sweep->tick();
    // Rendering 10 frames consumes the note-off pending from construction, so the 0x41 row starts
    // a fresh voice.
    render(*rig.sweep, 10);
    rig.sweep->tick();
    const std::vector<float> out = render(*rig.sweep, 100);
    const std::vector<float> raw = rawMix(rig.sweep->current(), 100);
    for (int k = 0; k < 100; ++k) {
        // Gain k / 60: frame 0 is silent, frame 30 at half level, and from frame 60 the raw mix
        // plays.
        const float expected = k < 60 ? f32(static_cast<double>(raw[k]) * k / 60.0) : raw[k];
        ASSERT_EQ(out[2 * k], expected) << k;
        ASSERT_EQ(out[2 * k + 1], expected) << k;
    }
    EXPECT_EQ(out[0], 0.0f);
}

TEST(QrbSweep, NoteOffHandsTheVoiceToATailThatFadesOutOver600Frames) {
    SweepRig rig({plain(0x41), sweepRow({}, 255)});
    rig.sweep->tick();
    render(*rig.sweep, 60);  // past the fade-in
    rig.sweep->tick();
    const std::vector<float> out = render(*rig.sweep, 700);
    // The tail continues the copied phases: 60 frames in.
    const std::vector<float> raw = rawMix(rig.sweep->tail(), 660);
    // The tail gain is (600 − k) / 600, so frame 300 is at half level and frame 600 onwards is 0.
    for (int k = 0; k < 600; ++k) ASSERT_EQ(out[2 * k], f32(static_cast<double>(raw[60 + k]) * (600 - k) / 600.0)) << k;
    for (int k = 600; k < 700; ++k) ASSERT_EQ(out[2 * k], 0.0f) << k;
    EXPECT_EQ(rig.sweep->current().active, 0);
}

TEST(QrbSweep, DetuneSetsTheSecondOscillatorRatio) {
    // Byte 128: both oscillators at one increment; byte 0: a semitone down, ratio 0.94387424.
    const double f = 261.6256103515625;
    for (int detune : {128, 0}) {
        auto r = plain(0x41);
        r[S::Detune] = static_cast<uint8_t>(detune);
        SweepRig rig({r});
        rig.sweep->tick();
        render(*rig.sweep, 1);
        const auto& v = rig.sweep->current();
        // increment1 is half of f / 44,100; byte 0 scales f by 0.94387424 before the same halving.
        EXPECT_EQ(v.increment1, f32(f * 0.5 / 44100.0));
        const double ratio = detune == 128 ? 1.0 : static_cast<double>(0.94387424f);
        EXPECT_EQ(v.increment2, f32(0.5 * static_cast<double>(f32(ratio * f)) / 44100.0)) << detune;
    }
}

TEST(QrbSweep, FilterSweepStartsRaisedAndIsHeldBelowNyquist) {
    // 254 × 86.47 Hz + 25,400 Hz is far above 22,050 Hz: the first frame uses 22,050.
    auto r = plain(0x41);
    r[S::FilterOutput] = 1;
    r[S::Cutoff] = 254;
    r[S::FilterEnvAmount] = 254;
    r[S::FilterEnvTime] = 1;
    SweepRig rig({r});
    rig.sweep->tick();
    render(*rig.sweep, 1);
    StateVariableFilter reference;
    reference.set(22050.0f, rig.sweep->current().resonance);
    EXPECT_EQ(rig.sweep->current().filter.frequency, reference.frequency);
    // Time byte 1: the position first exceeds 1.0 at the 173rd step.
    render(*rig.sweep, 171);
    EXPECT_LE(rig.sweep->current().filterEnvPosition, 1.0f);
    render(*rig.sweep, 1);
    EXPECT_GT(rig.sweep->current().filterEnvPosition, 1.0f);
    // Once past 1.0 the next frame uses the bare cutoff 254 × 86.47 ≈ 21,964 Hz, just under
    // 22,050.
    reference.set(f32(254 * 86.47058868408203), rig.sweep->current().resonance);
    render(*rig.sweep, 1);
    EXPECT_EQ(rig.sweep->current().filter.frequency, reference.frequency);
}

TEST(QrbSweep, EnvelopeTimeZeroRaisesOnlyTheFirstFrame) {
    auto r = plain(0x41);
    r[S::FilterOutput] = 2;
    r[S::FilterEnvTime] = 0;
    SweepRig rig({r});
    rig.sweep->tick();
    render(*rig.sweep, 1);
    const float resonance = rig.sweep->current().resonance;
    StateVariableFilter raised, base;
    // The raised first frame adds curveValue(65535, 0.0f) × 10,000 Hz to the base cutoff of 100 ×
    // 86.47 ≈ 8,647 Hz.
    raised.set(f32(static_cast<double>(f32(100 * 86.47058868408203)) +
                   static_cast<double>(f32(curveValue(65535, 0.0f) * 10000.0))),
               resonance);
    base.set(f32(100 * 86.47058868408203), resonance);
    EXPECT_EQ(rig.sweep->current().filter.frequency, raised.frequency);
    const std::vector<float> out = render(*rig.sweep, 50);
    // Time 0 ends the raise after that single frame, so 50 frames later the cutoff is back at its
    // base.
    EXPECT_EQ(rig.sweep->current().filter.frequency, base.frequency);
    EXPECT_TRUE(allFinite(out));
}

TEST(QrbSweep, OutputZeroComputesNoCoefficients) {
    SweepRig rig({plain(0x41)});
    rig.sweep->tick();
    render(*rig.sweep, 200);
    // After 200 frames with FilterOutput 0 neither the coefficient frequency nor the low state has
    // moved from 0.
    EXPECT_EQ(rig.sweep->current().filter.frequency, 0.0f);
    EXPECT_EQ(rig.sweep->current().filter.low, 0.0f);
}

TEST(QrbSweep, ValuesOutsideTheTablesPlayLikeTheirStandIns) {
    // Waveform 9 reads the silent table; filter output 7 is unfiltered.
    auto odd = plain(0x41);
    odd[S::Waveform2] = 9;
    odd[S::FilterOutput] = 7;
    auto standIn = plain(0x41);
    standIn[S::Waveform2] = 5;
    SweepRig a({odd});
    SweepRig b({standIn});
    a.sweep->tick();
    b.sweep->tick();
    const std::vector<float> out = render(*a.sweep, 1000);
    // Identical output shows waveform 9 plays like 5 and output 7 like 0; the peak above 0.1 comes
    // from oscillator 1, whose saw is untouched.
    EXPECT_EQ(out, render(*b.sweep, 1000));
    EXPECT_GT(peak(out), 0.1f);
}

TEST(QrbSweep, AfterTheLastRowTheNoteSoundsOn) {
    SweepRig rig({plain(0x41)});
    rig.sweep->tick();
    render(*rig.sweep, 100);
    rig.sweep->tick();
    rig.sweep->tick();
    // With one row, the two later ticks leave rowIndex at 1 and the note keeps playing.
    EXPECT_EQ(rig.sweep->rowIndex, 1);
    EXPECT_GT(peak(render(*rig.sweep, 1000)), 0.1f);
}
