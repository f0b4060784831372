// qrb_disto, qrb_shaper and qrb_comp: their curves, the gain around them, the open choices.
#include <gtest/gtest.h>

#include "machines/qrb_comp.h"
#include "machines/qrb_disto.h"
#include "machines/qrb_shaper.h"
#include "support/machines.h"
#include "support/signals.h"

namespace {

// Runs one machine over `values` (taken as interleaved frames) and returns the result.
template <class M>
std::vector<float> shape(const std::vector<uint8_t>& row, std::vector<float> values, float gain = 1.0f) {
    // Whole frames only, because work is given size / 2 frames; values is a by-value copy and each
    // call builds a fresh machine from the one row.
    EXPECT_EQ(values.size() % 2, 0u) << "whole frames only";
    auto machine = makeEffect<M>({row});
    EXPECT_EQ(machine->work(values.data(), static_cast<int>(values.size() / 2), gain), 1);
    return values;
}

float byteLevel(int byte) { return static_cast<float>(byte / 255.0); }

const std::vector<float> kProbe = {-3.0f, -1.0f, -0.5f, -0.1f, -0.0f, 0.0f, 0.001f, 0.2f, 0.6f, 1.0f, 2.0f, 5.0f};

}  // namespace

TEST(QrbDisto, ClipZeroSilencesEverything) {
    // Disto rows are {drive, clip}; a clip byte of 0 must give exact zeros even for inputs of ±5.
    for (float v : shape<QrbDisto>({200, 0}, kProbe)) EXPECT_EQ(v, 0.0f);
}

TEST(QrbDisto, DriveZeroIsAPureClipperAtTheClipLevel) {
    const float clip = byteLevel(127);
    const std::vector<float> out = shape<QrbDisto>({0, 127}, kProbe);
    // Each value is clamped to ±127/255: 0.2 passes, 0.6 becomes about 0.498 and −3 about −0.498.
    for (size_t i = 0; i < kProbe.size(); ++i) EXPECT_EQ(out[i], std::clamp(kProbe[i], -clip, clip)) << kProbe[i];
}

TEST(QrbDisto, DriveMultipliesBeforeTheClip) {
    // Drive byte 51: 51 / 25.5 + 1 = 3.
    const std::vector<float> out = shape<QrbDisto>({51, 254}, {0.1f, -0.2f, 0.5f, -0.5f});
    // The expected products are formed in double and rounded to float, the order the machine must
    // match exactly; 0.5 × 3 = 1.5 exceeds 254/255 and is clipped.
    EXPECT_EQ(out[0], static_cast<float>(0.1f * 3.0));
    EXPECT_EQ(out[1], static_cast<float>(-0.2f * 3.0));
    EXPECT_EQ(out[2], byteLevel(254));
    EXPECT_EQ(out[3], -byteLevel(254));
}

TEST(QrbDisto, CurveActsRelativeToTheGain) {
    // Gain 2: 1.5 is 0.75 relative, clipped to 127/255, and scaled back by 2.
    const std::vector<float> out = shape<QrbDisto>({0, 127}, {1.5f, -0.4f}, 2.0f);
    EXPECT_EQ(out[0], static_cast<float>(byteLevel(127) * 2.0));
    // −0.4 is −0.2 relative to gain 2, inside the clip, so it comes back exactly.
    EXPECT_EQ(out[1], -0.4f);
}

TEST(QrbShaper, FoldZeroIsAHardClipperAtTheThreshold) {
    // The songs' setting: drive byte 16 (about 7.27), threshold 254, fold 0.
    const float drive = static_cast<float>(16 / static_cast<double>(2.55f) + 1.0);
    const float t = byteLevel(254);
    const std::vector<float> out = shape<QrbShaper>({16, 254, 0}, kProbe);
    for (size_t i = 0; i < kProbe.size(); ++i) {
        const float driven = static_cast<float>(kProbe[i] * static_cast<double>(drive));
        // Shaper rows are {drive, threshold, fold}; with fold 0 a driven value is only clamped to
        // ±254/255, so 0.001 gives about 0.0073, while 0.2 (about 1.45 driven) is clipped.
        EXPECT_EQ(out[i], std::clamp(driven, -t, t)) << kProbe[i];
    }
    EXPECT_NEAR(drive, 7.27, 0.01);
}

TEST(QrbShaper, FullFoldBringsTwiceTheThresholdNearZero) {
    // Fold 254: 2T lands on T × (1 − F²), about 0.0078 T; -2T on its negative.
    const float t = byteLevel(100);
    const double f = byteLevel(254);
    const std::vector<float> out = shape<QrbShaper>({0, 100, 254}, {2 * t, -2 * t});
    // With T = 100/255 and F = 254/255, 1 − F² is about 0.0078, so 2T lands near 0.0031.
    EXPECT_NEAR(out[0], t * (1.0 - f * f), 1e-7);
    EXPECT_NEAR(out[1], -t * (1.0 - f * f), 1e-7);
    EXPECT_GT(out[0], 0.0f);
}

TEST(QrbShaper, FoldKeepsTheSignAndStaysWithinTheThreshold) {
    const float t = byteLevel(90);
    std::vector<float> sweep;
    // 6,000 steps of 0.001 from −3 to 2.999; at drive byte 30 (about 12.8×) nearly all exceed the
    // threshold 90/255 and get folded.
    for (int i = -3000; i < 3000; ++i) sweep.push_back(static_cast<float>(i / 1000.0));
    for (int fold : {1, 128, 200, 254}) {
        const std::vector<float> out = shape<QrbShaper>({30, 90, static_cast<uint8_t>(fold)}, sweep);
        for (size_t i = 0; i < sweep.size(); ++i) {
            if (sweep[i] > 0.0f) {
                EXPECT_GE(out[i], 0.0f) << fold << " " << sweep[i];
            } else if (sweep[i] < 0.0f) {
                EXPECT_LE(out[i], 0.0f) << fold << " " << sweep[i];
            }
            EXPECT_LE(std::fabs(out[i]), t) << fold << " " << sweep[i];
        }
    }
}

TEST(QrbShaper, ValuesAtTheThresholdPassUnchanged) {
    const float t = byteLevel(77);
    const std::vector<float> out = shape<QrbShaper>({0, 77, 254}, {t, -t, t * 0.5f, -t * 0.25f});
    EXPECT_EQ(out, (std::vector<float>{t, -t, t * 0.5f, -t * 0.25f}));
}

TEST(QrbShaper, ThresholdZeroGivesSilenceNeverNan) {
    for (int fold : {0, 100, 254}) {
        // Threshold 0 with heavy drive must give exact zeros for every fold; a NaN would fail the
        // comparison with 0.
        for (float v : shape<QrbShaper>({200, 0, static_cast<uint8_t>(fold)}, kProbe)) EXPECT_EQ(v, 0.0f);
    }
}

TEST(QrbComp, RatioOneAppliesOnlyTheMakeup) {
    // Comp rows are {threshold, ratio, make-up}; make-up byte 51 maps to 51/255 × 20 = 4, rounded
    // to float, and with ratio 1 the threshold changes nothing.
    const double makeup = static_cast<float>(51 / 255.0 * 20.0);  // 4
    const std::vector<float> out = shape<QrbComp>({20, 1, 51}, kProbe);
    for (size_t i = 0; i < kProbe.size(); ++i) {
        // The sign is rebuilt from the input; for −0.0 the test kProbe[i] < 0 is false, so the
        // expected value is +0.0.
        EXPECT_EQ(out[i], static_cast<float>(std::fabs(kProbe[i]) * makeup * (kProbe[i] < 0 ? -1 : 1)));
    }
}

TEST(QrbComp, RatioDividesTheOvershootAboveTheThreshold) {
    // Threshold byte 102 (0.4), ratio 4, make-up byte 51 (exactly 4). Worked by hand:
    // 0.3 is below the threshold: 0.3 × 4 = 1.2. 1.2 → 0.4 + (1.2 − 0.4) / 4 = 0.6, × 4 = 2.4.
    // −2 → −(0.4 + (2 − 0.4) / 4) = −0.8, × 4 = −3.2. In float32 each lands on the float
    // nearest the decimal result.
    const std::vector<float> out = shape<QrbComp>({102, 4, 51}, {0.3f, 1.2f, -2.0f, 0.0f});
    EXPECT_EQ(out[0], 1.2f);
    EXPECT_EQ(out[1], 2.4f);
    EXPECT_EQ(out[2], -3.2f);
    EXPECT_EQ(out[3], 0.0f);
}

TEST(QrbComp, MakeupZeroSilencesAndNegativeZeroComesOutPositive) {
    for (float v : shape<QrbComp>({100, 3, 0}, kProbe)) EXPECT_EQ(v, 0.0f);
    const std::vector<float> zeros = shape<QrbComp>({100, 3, 200}, {-0.0f, 0.0f});
    // EXPECT_EQ cannot tell −0.0 from 0.0, so the sign bit is checked directly.
    EXPECT_FALSE(std::signbit(zeros[0]));
    EXPECT_FALSE(std::signbit(zeros[1]));
}

TEST(QrbComp, RatioZeroHoldsOvershootsAtTheThreshold) {
    const float t = byteLevel(51);
    const double makeup = static_cast<float>(51 / 255.0 * 20.0);
    const std::vector<float> out = shape<QrbComp>({51, 0, 51}, kProbe);
    for (size_t i = 0; i < kProbe.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out[i]));
        // Ratio 0 must not divide into infinity or NaN: every output stays finite and within t ×
        // make-up, 0.2 × 4 = 0.8.
        EXPECT_LE(std::fabs(out[i]), static_cast<float>(t * makeup)) << kProbe[i];
    }
    EXPECT_EQ(out[0], static_cast<float>(-t * makeup));
}

TEST(Waveshapers, TreatLeftAndRightAlike) {
    std::vector<float> input = sine(500, 300.0, 1.5f, 710.0);
    std::vector<float> swapped = input;
    // Swaps left and right within each frame; the amplitude of 1.5 takes the signal well past each
    // machine's threshold.
    for (size_t v = 0; v < input.size(); v += 2) std::swap(swapped[v], swapped[v + 1]);
    auto check = [&](auto shaped, auto shapedSwapped) {
        for (size_t v = 0; v < input.size(); v += 2) {
            EXPECT_EQ(shaped[v], shapedSwapped[v + 1]);
            EXPECT_EQ(shaped[v + 1], shapedSwapped[v]);
        }
    };
    // Each machine's output for the swapped input must equal its output for the plain input with
    // the channels swapped.
    check(shape<QrbDisto>({40, 200}, input), shape<QrbDisto>({40, 200}, swapped));
    check(shape<QrbShaper>({40, 120, 200}, input), shape<QrbShaper>({40, 120, 200}, swapped));
    check(shape<QrbComp>({90, 3, 60}, input), shape<QrbComp>({90, 3, 60}, swapped));
}

TEST(Waveshapers, SilentBeforeAnyRow) {
    const MachineBlock none;
    QrbDisto disto(none);
    QrbShaper shaper(none);
    QrbComp comp(none);
    for (Machine* machine : std::initializer_list<Machine*>{&disto, &shaper, &comp}) {
        std::vector<float> buffer = kProbe;
        EXPECT_EQ(machine->work(buffer.data(), static_cast<int>(buffer.size() / 2), 1.0f), 1);
        for (float v : buffer) EXPECT_EQ(v, 0.0f);
    }
}
