// qrb_drum: strikes, sweeps, decays, the activity result and the every-8-frames pitch update.
#include <gtest/gtest.h>

#include "dsp/curve_tables.h"
#include "dsp/float32.h"
#include "machines/qrb_drum.h"
#include "support/machines.h"
#include "support/signals.h"

namespace {

constexpr int kDrumBytes = QrbDrum::kRowBytes;

std::vector<uint8_t> drumRow(std::initializer_list<std::pair<int, int>> set) { return row(kDrumBytes, set); }

// A drum after fresh tables: its noise starts at the table's start.
struct DrumRig {
    explicit DrumRig(const Rows& rows) : drum((initTables(), machineBlock(rows))) {}
    QrbDrum drum;
};

// A tone at a constant pitch: sweep reference equal to the end value.
std::vector<uint8_t> steadyTone(int freqByte, int decayTime) {
    return drumRow({{QrbDrum::ToneSweepFreq, freqByte}, {QrbDrum::ToneEndFreq, freqByte},
                    {QrbDrum::TonePitchTime, 10}, {QrbDrum::TonePitchShape, 0},
                    {QrbDrum::ToneDecayTime, decayTime}, {QrbDrum::ToneDecayShape, 0},
                    {QrbDrum::ToneTrigger, 254}});
}

}  // namespace

TEST(QrbDrum, FreshMachineIsSilentButActive) {
    DrumRig rig({drumRow({})});
    rig.drum.tick();
    int result = 0;
    const std::vector<float> out = render(rig.drum, 64, 1.0f, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(peak(out), 0.0f);
}

TEST(QrbDrum, DecayEndsAfterItsTimeAndThenWorkReportsNothing) {
    // Tone voice 4/256 s: its position passes 1.0 after 690 frames (4 × 44,100 / 256 = 689.06).
    // The other two are struck with time 0 and last a single frame.
    auto r = steadyTone(20, 4);
    r[QrbDrum::MixedTrigger] = 100;
    r[QrbDrum::MixedDecayTime] = 0;
    r[QrbDrum::NoiseTrigger] = 100;
    r[QrbDrum::NoiseDecayTime] = 0;
    DrumRig rig({r});
    rig.drum.tick();
    int result = 0;
    const std::vector<float> first = render(rig.drum, 690, 1.0f, &result);
    EXPECT_EQ(result, 1);
    EXPECT_GT(peak(first), 0.3f);
    EXPECT_GT(rig.drum.tone().decayPosition, 1.0f);
    const std::vector<float> after = render(rig.drum, 100, 1.0f, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(peak(after), 0.0f);

    DrumRig shorter({r});
    shorter.drum.tick();
    render(shorter.drum, 689);
    render(shorter.drum, 1, 1.0f, &result);
    EXPECT_EQ(result, 1) << "frame 689 is still inside the decay";
}

TEST(QrbDrum, TimeZeroLastsOneFrame) {
    DrumRig rig({drumRow({{QrbDrum::ToneTrigger, 254}, {QrbDrum::MixedTrigger, 254}, {QrbDrum::NoiseTrigger, 254},
                          {QrbDrum::ToneDecayTime, 0}, {QrbDrum::MixedDecayTime, 0}, {QrbDrum::NoiseDecayTime, 0},
                          {QrbDrum::TonePitchTime, 0}, {QrbDrum::MixedPitchTime, 0}})});
    rig.drum.tick();
    int result = 0;
    const std::vector<float> out = render(rig.drum, 1, 1.0f, &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out[0], 0.0f);  // the noise of the first frame
    render(rig.drum, 50, 1.0f, &result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(std::isinf(rig.drum.tone().pitchPosition));
    EXPECT_TRUE(allFinite(render(rig.drum, 50)));
}

TEST(QrbDrum, TriggersAreEventsConsumedByWork) {
    // 255 leaves a pending trigger in place; 0 cancels it.
    DrumRig kept({drumRow({{QrbDrum::ToneTrigger, 200}}), drumRow({})});
    kept.drum.tick();
    kept.drum.tick();
    int result = 1;
    render(kept.drum, 0, 1.0f, &result);
    EXPECT_EQ(result, 0) << "a block of 0 frames reports nothing";
    EXPECT_EQ(kept.drum.tone().level, f32(200 / 255.0));
    EXPECT_EQ(kept.drum.parameter(QrbDrum::ToneTrigger), 0);

    DrumRig cancelled({drumRow({{QrbDrum::ToneTrigger, 200}}), drumRow({{QrbDrum::ToneTrigger, 0}})});
    cancelled.drum.tick();
    cancelled.drum.tick();
    render(cancelled.drum, 10);
    EXPECT_EQ(cancelled.drum.tone().level, 0.0f);
}

TEST(QrbDrum, ToneSoundsAtHalfItsFrequencyValue) {
    // Byte 20 is 430 Hz as a value and sounds at 215 Hz.
    DrumRig rig({steadyTone(20, 254)});
    rig.drum.tick();
    const std::vector<float> out = render(rig.drum, 22050);
    int rising = 0;
    for (size_t k = 1; k < 22050; ++k) {
        if (out[2 * (k - 1)] < 0.0f && out[2 * k] >= 0.0f) ++rising;
    }
    EXPECT_NEAR(rising, 107, 1);  // 215 Hz for half a second
}

TEST(QrbDrum, ToneSweepStartsAtTwiceTheEndMinusTheReference) {
    // 31 and 3 as in the shipped song: the start value 2E − F is negative, so the phase runs backwards.
    DrumRig rig({drumRow({{QrbDrum::ToneSweepFreq, 31}, {QrbDrum::ToneEndFreq, 3}, {QrbDrum::TonePitchTime, 40},
                          {QrbDrum::TonePitchShape, 0}, {QrbDrum::ToneDecayTime, 200}, {QrbDrum::ToneTrigger, 254}})});
    rig.drum.tick();
    render(rig.drum, 8);
    // Eight frames at f32(64.5 + (64.5 − 666.5) × curve(0)) Hz: the curve starts at 65,534 / 65,535.
    const double start = f32(64.5 + (64.5 - 666.5) * static_cast<double>(curveValue(0, 0.0f)));
    EXPECT_LT(rig.drum.tone().phase, 0.0f);
    EXPECT_NEAR(rig.drum.tone().phase, 8 * start * 0.5 / 44100.0, 1e-6);
    // Past the sweep the pitch settles at E.
    render(rig.drum, 44100);
    const float before = rig.drum.tone().phase;
    render(rig.drum, 800);
    EXPECT_NEAR(rig.drum.tone().phase - before, 800 * 64.5 * 0.5 / 44100.0, 2e-3);
}

TEST(QrbDrum, OutputIsMonoAndScaledByGain) {
    const auto r = drumRow({{QrbDrum::ToneSweepFreq, 40}, {QrbDrum::ToneEndFreq, 10}, {QrbDrum::TonePitchTime, 20},
                            {QrbDrum::ToneDecayTime, 30}, {QrbDrum::MixedFreq, 30}, {QrbDrum::MixedToneShare, 128},
                            {QrbDrum::MixedPitchTime, 20}, {QrbDrum::MixedDecayTime, 30},
                            {QrbDrum::NoiseDecayTime, 30}, {QrbDrum::ToneTrigger, 254},
                            {QrbDrum::MixedTrigger, 200}, {QrbDrum::NoiseTrigger, 100}});
    DrumRig full({r});
    full.drum.tick();
    const std::vector<float> unity = render(full.drum, 2000);
    DrumRig half({r});
    half.drum.tick();
    const std::vector<float> halved = render(half.drum, 2000, 0.5f);
    EXPECT_GT(peak(unity), 0.1f);
    for (int k = 0; k < 2000; ++k) {
        ASSERT_EQ(unity[2 * k], unity[2 * k + 1]);
        ASSERT_EQ(halved[2 * k], unity[2 * k] * 0.5f);
    }
}

TEST(QrbDrum, FrequencyUpdatesRestartWithEveryBlock) {
    // One block of 64 frames against blocks of 4: the first 5 frames agree, then the update
    // points differ (8, 16, ... against 4, 8, 12, ...).
    const auto r = drumRow({{QrbDrum::ToneSweepFreq, 60}, {QrbDrum::ToneEndFreq, 20}, {QrbDrum::TonePitchTime, 2},
                            {QrbDrum::TonePitchShape, 255}, {QrbDrum::ToneDecayTime, 100}, {QrbDrum::ToneTrigger, 254}});
    DrumRig whole({r});
    whole.drum.tick();
    const std::vector<float> one = render(whole.drum, 64);
    DrumRig split({r});
    split.drum.tick();
    std::vector<float> pieces;
    for (int k = 0; k < 64; k += 4) {
        const std::vector<float> part = render(split.drum, 4);
        pieces.insert(pieces.end(), part.begin(), part.end());
    }
    for (int k = 0; k < 5; ++k) EXPECT_EQ(one[2 * k], pieces[2 * k]) << k;
    EXPECT_NE(std::vector<float>(one.begin() + 10, one.end()), std::vector<float>(pieces.begin() + 10, pieces.end()));
}
