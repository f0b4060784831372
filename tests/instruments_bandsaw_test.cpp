// qrb_bandsaw and qrb_sweep_b: the shared voice pair, envelope with timed sustain, release,
// filter envelope, tuning, and each twin's oscillators.
#include <gtest/gtest.h>

#include <memory>

#include "dsp/curve_tables.h"
#include "dsp/float32.h"
#include "machines/qrb_bandsaw.h"
#include "machines/qrb_sweep_b.h"
#include "support/machines.h"
#include "support/signals.h"

namespace {

using B = QrbBandsaw;
using W = QrbSweepB;

template <class Synth>
struct TwinRig {
    TwinRig(const Rows& rows, int tracks = 1) : synth((initTables(), makeMachine<Synth>(rows, tracks))) {}
    std::unique_ptr<Synth> synth;
};

// qrb_bandsaw: in tune, a short attack and decay, a sustain of 0.5 s, low-pass.
std::vector<uint8_t> bandsawRow(std::initializer_list<std::pair<int, int>> changes, std::vector<int> notes = {0}) {
    std::vector<uint8_t> r = {128, 128, 1, 5, 128, 5, 10, 1, 60, 40, 30, 128, 50};
    for (auto [index, value] : changes) r[static_cast<size_t>(index)] = static_cast<uint8_t>(value);
    return withNotes(r, notes);
}

// qrb_sweep_b: a square at level 51 alone, unfiltered, so the voice signal is exactly ±0.1.
std::vector<uint8_t> sweepBRow(std::initializer_list<std::pair<int, int>> changes, std::vector<int> notes = {0}) {
    std::vector<uint8_t> r = {128, 1, 0, 51, 0, 128, 0, 1, 128, 5, 10, 0, 100, 20, 30, 128, 50};
    for (auto [index, value] : changes) r[static_cast<size_t>(index)] = static_cast<uint8_t>(value);
    return withNotes(r, notes);
}

const double kSquareSignal = f32(static_cast<double>(f32(51 / 255.0)) * 0.5);  // ±0.1

std::vector<int> layoutBytes(const TwinSynthLayout& l) {
    return {l.tune, l.detune, l.attackTime, l.decayTime, l.sustainLevel, l.holdTime, l.releaseTime,
            l.filterOutput, l.cutoff, l.resonance, l.filterEnvTime, l.filterEnvShape, l.filterEnvAmount, l.globals};
}

}  // namespace

TEST(TwinVoiceSynth, EachTwinReadsTheSharedParametersAtItsOwnBytes) {
    // qrb_sweep_b's waveforms and levels, bytes 1 to 4, push its other shared bytes back by 4.
    EXPECT_EQ(layoutBytes(BandsawSource::kLayout), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(layoutBytes(SweepBSource::kLayout), (std::vector<int>{0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
}

TEST(QrbSweepB, SquareSignalAndEnvelopeValuesFrameByFrame) {
    // Attack 0 and decay 0: the first frame is at the sustain level 128/256; hold 0 keeps it for
    // two frames, then a release of 441 frames: 440 audible values from 441/441 to 2/441.
    TwinRig<QrbSweepB> rig({sweepBRow({{W::AttackTime, 0}, {W::DecayTime, 0}, {W::HoldTime, 0},
                                       {W::ReleaseTime, 1}},
                                      {0x41})});
    QrbSweepB& synth = *rig.synth;
    synth.tick();
    int result = 0;
    const std::vector<float> out = render(synth, 442, 1.0f, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(std::fabs(out[0]), f32(0.5 * kSquareSignal));
    EXPECT_EQ(std::fabs(out[2]), f32(0.5 * kSquareSignal));
    for (int c = 441; c >= 2; --c) {
        const int frame = 2 + 441 - c;
        ASSERT_EQ(std::fabs(out[2 * frame]), f32(c / 441.0 * 0.5 * kSquareSignal)) << frame;
        ASSERT_EQ(out[2 * frame], out[2 * frame + 1]);
    }
    EXPECT_TRUE(synth.voice(0).playing);
    const std::vector<float> last = render(synth, 10, 1.0f, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(peak(last), 0.0f);  // the countdown reaches 0: this frame adds nothing
    EXPECT_FALSE(synth.voice(0).playing);
    render(synth, 10, 1.0f, &result);
    EXPECT_EQ(result, 0);
}

TEST(QrbSweepB, AttackAndDecayShapes) {
    struct Case {
        int attack, decay;
        std::vector<double> firstLevels;
    };
    const double s = 0.5;
    const std::vector<Case> cases = {
        {0, 0, {s, s, s}},
        {0, 1, {1.0, s + (1 - 1 / 441.0) * (1 - s), s + (1 - 2 / 441.0) * (1 - s)}},
        {1, 0, {0.0, 1 / 441.0, 2 / 441.0}},
    };
    for (const Case& c : cases) {
        TwinRig<QrbSweepB> rig({sweepBRow({{W::AttackTime, c.attack}, {W::DecayTime, c.decay}}, {0x41})});
        rig.synth->tick();
        for (double level : c.firstLevels) {
            render(*rig.synth, 1);
            EXPECT_EQ(rig.synth->voice(0).envelope.level, f32(level)) << c.attack << " " << c.decay;
        }
    }
}

TEST(QrbSweepB, OscillatorsRestartAtZeroAndWrapAboveOne) {
    // Equal sines at detune 128 stay in phase from note to note.
    TwinRig<QrbSweepB> rig({sweepBRow({{W::Waveform1, 0}, {W::Waveform2, 0}, {W::Level2, 51}}, {0x41}),
                            withNotes(emptyRow(W::kGlobals), {0x45}), withNotes(emptyRow(W::kGlobals), {0x41})});
    QrbSweepB& synth = *rig.synth;
    synth.tick();
    render(synth, 777);
    EXPECT_EQ(synth.voice(0).source.phase1, synth.voice(0).source.phase2);
    synth.tick();  // to voice B, from phase 0
    render(synth, 5);
    const float increment = f32(static_cast<double>(synth.notes()[0x45]) * 0.5 / 44100.0);
    float expected = 0.0f;
    for (int k = 0; k < 5; ++k) expected = f32(static_cast<double>(increment) + static_cast<double>(expected));
    EXPECT_EQ(synth.voice(1).source.phase1, expected);
    EXPECT_EQ(synth.voice(1).source.phase2, expected);

    // A phase of exactly 1.0 stays for one frame.
    SweepBSource source;
    TwinVoiceState voice;
    voice.increment1 = voice.increment2 = 0.25f;
    voice.pitchFactor = 1.0f;
    for (float p : {0.25f, 0.5f, 0.75f, 1.0f, 0.25f}) {
        source.advance(voice);
        EXPECT_EQ(source.phase1, p);
    }
}

TEST(QrbSweepB, SilentWaveformAndLevelsZeroStillRunTheEnvelope) {
    TwinRig<QrbSweepB> rig({sweepBRow({{W::Waveform1, 5}, {W::Level1, 254}, {W::HoldTime, 0}, {W::ReleaseTime, 1},
                                       {W::AttackTime, 0}, {W::DecayTime, 0}},
                                      {0x41})});
    rig.synth->tick();
    int result = 0;
    const std::vector<float> out = render(*rig.synth, 300, 1.0f, &result);
    EXPECT_EQ(result, 1);
    EXPECT_LT(peak(out), 1e-23f);  // only the table lookup's 1e-24
    EXPECT_GT(peak(out), 0.0f);
    render(*rig.synth, 300, 1.0f, &result);
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(rig.synth->voice(0).playing);
}

TEST(QrbBandsaw, ReleaseTimeZeroHoldsTheSustainForEver) {
    // Neither the end of the hold nor a stop note starts a release; with sustain 0 the voice
    // stays silent but flagged.
    TwinRig<QrbBandsaw> rig({bandsawRow({{B::AttackTime, 0}, {B::DecayTime, 0}, {B::HoldTime, 0},
                                         {B::ReleaseTime, 0}, {B::SustainLevel, 0}},
                                        {0x41}),
                             withNotes(emptyRow(B::kGlobals), {255})});
    rig.synth->tick();
    int result = 0;
    render(*rig.synth, 5000, 1.0f, &result);
    rig.synth->tick();
    const std::vector<float> out = render(*rig.synth, 5000, 1.0f, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(peak(out), 0.0f);
    EXPECT_EQ(rig.synth->voice(0).envelope.releaseCountdown, 0u);
    EXPECT_TRUE(rig.synth->voiceFlag(0));
}

TEST(QrbBandsaw, NotesTakeTheFreeVoiceAndReleaseTheOther) {
    Rows rows = {bandsawRow({{B::HoldTime, 50}, {B::ReleaseTime, 20}}, {0x41})};
    for (int note : {0x45, 0x48, 255, 0, 0x41}) rows.push_back(withNotes(emptyRow(B::kGlobals), {note}));
    TwinRig<QrbBandsaw> rig(rows);
    QrbBandsaw& synth = *rig.synth;
    synth.tick();
    EXPECT_TRUE(synth.voiceFlag(0));
    EXPECT_EQ(synth.trackNote(0), 0);
    render(synth, 1000);
    synth.tick();  // A releases, B takes the note
    EXPECT_EQ(synth.voice(0).envelope.releaseCountdown, 20u * 441u);
    EXPECT_TRUE(synth.voiceFlag(1));
    render(synth, 100);
    EXPECT_EQ(synth.voice(0).envelope.releaseCountdown, 20u * 441u - 100u);
    synth.tick();  // A still releasing: B is cut and restarted, A's release goes on
    EXPECT_EQ(synth.voice(0).envelope.releaseCountdown, 20u * 441u - 100u);
    EXPECT_EQ(synth.voice(1).envelope.attackCounter, 0u);
    EXPECT_EQ(synth.voice(1).envelope.releaseCountdown, 0u);
    render(synth, 100);
    synth.tick();  // stop: B releases, A's release is not restarted
    EXPECT_EQ(synth.voice(1).envelope.releaseCountdown, 20u * 441u);
    EXPECT_EQ(synth.voice(0).envelope.releaseCountdown, 20u * 441u - 200u);
    EXPECT_EQ(synth.trackNote(0), 255);
    render(synth, 100);
    synth.tick();  // the stop is applied again and changes nothing
    EXPECT_EQ(synth.voice(1).envelope.releaseCountdown, 20u * 441u - 100u);
    render(synth, 20000);
    EXPECT_FALSE(synth.voiceFlag(0));
    EXPECT_FALSE(synth.voiceFlag(1));
    // Both free again: the next note goes to A.
    synth.tick();
    EXPECT_TRUE(synth.voiceFlag(0));
    EXPECT_FALSE(synth.voiceFlag(1));
}

TEST(QrbBandsaw, TuneMovesBothOscillatorsInTenthsOfASemitone) {
    // The pitch factor is the float32 semitone ratio 1.0594631433486938 (2^(1/12) rounded)
    // raised to the semitones: 128 is 1; 138 one semitone up, the ratio itself; 108 two down,
    // 1 / 1.0594631433486938² = 1 / 1.1224621521 = 0.8908986358, whose nearest float is
    // 0.8908986449 (2^(−1/6) itself would round to 0.8908987045).
    struct Case {
        int tune;
        float pitchFactor;
    };
    for (const Case& c : {Case{128, 1.0f}, Case{138, 1.0594631433486938f}, Case{108, 0.8908986449241638f}}) {
        TwinRig<QrbBandsaw> rig({bandsawRow({{B::Tune, c.tune}}, {0x41})});
        rig.synth->tick();
        render(*rig.synth, 1);
        const auto& voice = rig.synth->voice(0);
        EXPECT_EQ(voice.increment1, f32(261.6256103515625 * 0.5 / 44100.0));
        EXPECT_EQ(voice.increment2, voice.increment1);
        EXPECT_EQ(voice.pitchFactor, c.pitchFactor) << c.tune;
    }
}

TEST(QrbBandsaw, SoundsAtHalfTheNoteFrequency) {
    // 0x41 is 261.63 Hz in the table; the sawtooths repeat at 130.81 Hz. The falling saw
    // passes downwards through 0 once per period.
    TwinRig<QrbBandsaw> rig({bandsawRow({{B::FilterOutput, 0}, {B::HoldTime, 50}}, {0x41})});
    rig.synth->tick();
    const std::vector<float> out = render(*rig.synth, 44100);
    EXPECT_TRUE(allFinite(out));
    int periods = 0;
    bool high = false;
    for (int k = 4410; k < 44100; ++k) {
        if (out[2 * k] > 0.02f) high = true;
        if (high && out[2 * k] < -0.02f) {
            ++periods;
            high = false;
        }
    }
    EXPECT_NEAR(periods, 130.81 * 0.9, 2);
}

TEST(QrbBandsaw, FilterEnvelopeTimeZeroRaisesOnlyTheFirstFrame) {
    TwinRig<QrbBandsaw> rig({bandsawRow({{B::FilterEnvTime, 0}, {B::FilterEnvShape, 0}}, {0x41})});
    rig.synth->tick();
    render(*rig.synth, 1);
    const auto& voice = rig.synth->voice(0);
    StateVariableFilter raised, base;
    const double baseHz = f32(60 * 86.47058868408203);
    raised.set(f32(static_cast<double>(f32(curveValue(0, 0.0f) * 5000.0)) + baseHz), voice.resonance);
    base.set(f32(baseHz), voice.resonance);
    EXPECT_EQ(voice.filter.frequency, raised.frequency);
    render(*rig.synth, 1);
    EXPECT_EQ(voice.filter.frequency, base.frequency);

    TwinRig<QrbBandsaw> unfiltered({bandsawRow({{B::FilterOutput, 0}}, {0x41})});
    unfiltered.synth->tick();
    render(*unfiltered.synth, 100);
    EXPECT_EQ(unfiltered.synth->voice(0).filter.frequency, 0.0f);
}

TEST(QrbBandsaw, WorkWithoutVoicesClearsAndReturnsZero) {
    TwinRig<QrbBandsaw> rig({bandsawRow({})});
    rig.synth->tick();
    int result = 1;
    EXPECT_EQ(render(*rig.synth, 64, 1.0f, &result), std::vector<float>(128, 0.0f));
    EXPECT_EQ(result, 0);
}

TEST(QrbBandsaw, ReleaseTimeChangedDuringTheReleaseStaysSafe) {
    // Lowered from 20 to 1 under way: the release never rises above its start level. Set to 0
    // under way: the voice ends at once.
    for (int newRelease : {1, 0}) {
        TwinRig<QrbBandsaw> rig({bandsawRow({{B::ReleaseTime, 20}, {B::FilterOutput, 0}}, {0x41}),
                                 withNotes(emptyRow(B::kGlobals), {255}), bandsawRow({{B::ReleaseTime, newRelease}})});
        QrbBandsaw& synth = *rig.synth;
        synth.tick();
        render(synth, 3000);
        synth.tick();
        const float before = peak(render(synth, 500));
        synth.tick();
        const std::vector<float> out = render(synth, 9000);
        EXPECT_TRUE(allFinite(out));
        EXPECT_LE(peak(out), before * 1.5f) << newRelease;
        EXPECT_FALSE(synth.voice(0).playing) << newRelease;
        if (newRelease == 0) {
            EXPECT_EQ(peak(out), 0.0f);
        }
    }
}

TEST(QrbBandsaw, ValuesOutsideTheDataModelPlaySafely) {
    // Filter output 7 is unfiltered, like 0.
    TwinRig<QrbBandsaw> odd({bandsawRow({{B::FilterOutput, 7}}, {0x41})});
    TwinRig<QrbBandsaw> plain({bandsawRow({{B::FilterOutput, 0}}, {0x41})});
    odd.synth->tick();
    plain.synth->tick();
    EXPECT_EQ(render(*odd.synth, 2000), render(*plain.synth, 2000));

    // Twelve tracks: the first ten play, the rest are ignored.
    std::vector<int> notes(12, 0x41);
    TwinRig<QrbBandsaw> wide({bandsawRow({}, notes)}, 12);
    EXPECT_EQ(wide.synth->tracks(), 10);
    wide.synth->tick();
    EXPECT_TRUE(wide.synth->voiceFlag(18));
    EXPECT_TRUE(allFinite(render(*wide.synth, 1000)));

    // Extreme notes and tuning stay finite.
    TwinRig<QrbBandsaw> high({bandsawRow({{B::Tune, 254}, {B::Detune, 254}, {B::Resonance, 254}}, {0xFE})});
    high.synth->tick();
    EXPECT_TRUE(allFinite(render(*high.synth, 5000)));
    TwinRig<QrbSweepB> highB({sweepBRow({{W::Tune, 254}, {W::Waveform1, 9}, {W::FilterOutput, 3}}, {0xFE})});
    highB.synth->tick();
    EXPECT_TRUE(allFinite(render(*highB.synth, 5000)));
}
