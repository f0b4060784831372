// The frame-counting envelope and the sine LFO.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/adsr_envelope.h"
#include "dsp/lfo.h"

namespace {

// Two attack frames give 0, 0.5 and then 1.0. The expected sequences in the tests below are built
// from these numbers.
AdsrEnvelope shortEnvelope() {
    AdsrEnvelope e;
    e.attackFrames = 2;
    e.decayFrames = 2;
    e.holdFrames = 1;
    e.sustainLevel = 0.5f;
    e.releaseFrames = 2;
    return e;
}

// Advances the envelope by the given number of frames, so callers can also use it to skip frames.
std::vector<float> run(AdsrEnvelope& e, int frames) {
    std::vector<float> values;
    for (int i = 0; i < frames; ++i) values.push_back(e.next());
    return values;
}

TEST(DspEnvelope, FullCycleReleasesByItself) {
    AdsrEnvelope e = shortEnvelope();
    e.trigger();
    // Attack, decay, hold (hold + 1 frames), then the release from 0.5 to exactly 0.
    const std::vector<float> expected = {0.0f, 0.5f, 1.0f, 0.75f, 0.5f, 0.5f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f};
    std::vector<bool> finished;
    std::vector<float> values;
    for (size_t i = 0; i < expected.size(); ++i) {
        values.push_back(e.next());
        finished.push_back(e.isFinished());
    }
    EXPECT_EQ(values, expected);
    // isFinished turns true on the frame that outputs the release's final 0, not after it.
    for (size_t i = 0; i < finished.size(); ++i) EXPECT_EQ(finished[i], i >= 8) << "after value " << i;
    // The release ramps toward 0 without writing back into level, so level still reads the sustain
    // value afterwards.
    EXPECT_EQ(e.level, 0.5f);  // the release does not change level
}

TEST(DspEnvelope, NewEnvelopeIsFinishedAndSilent) {
    AdsrEnvelope e;
    EXPECT_TRUE(e.isFinished());
    EXPECT_EQ(e.next(), 0.0f);
    e.release();  // release on a finished envelope keeps it finished
    EXPECT_TRUE(e.isFinished());
}

// Three attack frames end at 0.5, and the release starts its two-frame ramp from that value
// instead of from sustain.
TEST(DspEnvelope, ReleaseDuringAttackStartsFromLastAttackValue) {
    AdsrEnvelope e = shortEnvelope();
    e.attackFrames = 4;
    e.trigger();
    EXPECT_EQ(run(e, 3), (std::vector<float>{0.0f, 0.25f, 0.5f}));
    e.release();
    EXPECT_EQ(run(e, 4), (std::vector<float>{0.5f, 0.25f, 0.0f, 0.0f}));
}

// With a four-frame release from 1.0, the second release() call leaves the running ramp in place,
// and it continues 0.5, 0.25, 0.
TEST(DspEnvelope, SecondReleaseDoesNotRestart) {
    AdsrEnvelope e = shortEnvelope();
    e.releaseFrames = 4;
    e.trigger();
    run(e, 3);  // level 1.0
    e.release();
    EXPECT_EQ(run(e, 2), (std::vector<float>{1.0f, 0.75f}));
    e.release();
    EXPECT_EQ(run(e, 3), (std::vector<float>{0.5f, 0.25f, 0.0f}));
}

// Seven frames leave the envelope at the end of its hold. A trigger there starts the attack again
// at 0 rather than from the current value.
TEST(DspEnvelope, TriggerDuringReleaseRestartsAttackFromZero) {
    AdsrEnvelope e = shortEnvelope();
    e.trigger();
    run(e, 7);  // first release value
    e.trigger();
    EXPECT_EQ(run(e, 3), (std::vector<float>{0.0f, 0.5f, 1.0f}));
}

// A legato in hold restarts the hold count. The sustain value then lasts another full hold before
// the release begins.
TEST(DspEnvelope, LegatoDuringHoldRestartsHold) {
    AdsrEnvelope e = shortEnvelope();
    e.holdFrames = 2;
    e.trigger();
    run(e, 5);  // 0, 0.5, 1, 0.75, then the first hold value 0.5
    e.legato();
    // Another holdFrames + 1 = 3 frames at sustain, then the release.
    EXPECT_EQ(run(e, 5), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.25f}));
}

// Per the full-cycle sequence, frames 1, 3 and 7 fall in attack, decay and release. The twin
// without legato must produce an identical output in each case.
TEST(DspEnvelope, LegatoLeavesAttackDecayAndReleaseAlone) {
    struct Case { const char* name; int framesBefore; };
    const Case cases[] = {{"attack", 1}, {"decay", 3}, {"release", 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdsrEnvelope plain = shortEnvelope();
        AdsrEnvelope withLegato = shortEnvelope();
        plain.trigger();
        withLegato.trigger();
        run(plain, c.framesBefore);
        run(withLegato, c.framesBefore);
        withLegato.legato();
        EXPECT_EQ(run(withLegato, 10), run(plain, 10));
    }
}

// A zero-length attack starts at its peak of 1.0. When decay is also zero, the first value is
// already the 0.5 sustain.
TEST(DspEnvelope, ZeroLengthPhases) {
    struct Case { int attack; int decay; float first; };
    const Case cases[] = {{0, 2, 1.0f}, {0, 0, 0.5f}};
    for (const Case& c : cases) {
        AdsrEnvelope e = shortEnvelope();
        e.attackFrames = c.attack;
        e.decayFrames = c.decay;
        e.trigger();
        EXPECT_EQ(e.next(), c.first) << c.attack << "/" << c.decay;
    }
}

// Even with no release frames, one frame of 0 is produced before isFinished turns true.
TEST(DspEnvelope, ZeroReleaseGivesOneSilentFrame) {
    AdsrEnvelope e = shortEnvelope();
    e.releaseFrames = 0;
    e.trigger();
    run(e, 2);
    e.release();
    EXPECT_FALSE(e.isFinished());
    EXPECT_EQ(e.next(), 0.0f);  // no 0/0
    EXPECT_TRUE(e.isFinished());
    EXPECT_EQ(e.next(), 0.0f);
}

// Lengths at the int32 limit must not overflow inside the frame counting. After 1000 frames the
// envelope is still in decay.
TEST(DspEnvelope, HugeLengthsNeitherOverflowNorFault) {
    AdsrEnvelope e;
    e.attackFrames = 1;
    e.decayFrames = std::numeric_limits<int32_t>::max();
    e.holdFrames = std::numeric_limits<int32_t>::max();
    e.releaseFrames = std::numeric_limits<int32_t>::max();
    e.sustainLevel = 0.25f;
    e.trigger();
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(std::isfinite(e.next()));
    EXPECT_FALSE(e.released);  // the decay has barely begun
    // Setting the fields directly reaches the counter limit without running 2^31 frames.
    e.counter = std::numeric_limits<int32_t>::max();
    e.released = true;
    EXPECT_TRUE(std::isfinite(e.next()));
    EXPECT_EQ(e.counter, std::numeric_limits<int32_t>::max());  // saturates, no wrap
}

// After reset the phase is at its start, where the sine output, scaled into 0..1, sits at the
// midpoint 0.5.
TEST(DspLfo, StartsAtHalfAfterReset) {
    Lfo lfo;
    lfo.setRate(200);
    for (int i = 0; i < 100; ++i) lfo.next();
    lfo.reset();
    EXPECT_EQ(lfo.next(), 0.5f);
}

TEST(DspLfo, RateZeroStaysAtHalf) {
    Lfo lfo;
    lfo.setRate(0);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(lfo.next(), 0.5f);
}

// At rate 255 one cycle takes about 8,659 frames. The peak should fall near a quarter cycle and
// the trough near three quarters, within 20 frames.
TEST(DspLfo, FullRateCycleIsAbout8659Frames) {
    Lfo lfo;
    lfo.setRate(255);
    float maxValue = 0.0f, minValue = 1.0f;
    int maxFrame = -1, minFrame = -1;
    for (int frame = 0; frame < 8659; ++frame) {
        const float v = lfo.next();
        if (v > maxValue) { maxValue = v; maxFrame = frame; }
        if (v < minValue) { minValue = v; minFrame = frame; }
    }
    EXPECT_NEAR(maxValue, 1.0f, 1e-6);
    EXPECT_NEAR(minValue, 0.0f, 1e-6);
    EXPECT_NEAR(maxFrame, 8659 / 4, 20);
    EXPECT_NEAR(minFrame, 8659 * 3 / 4, 20);
    EXPECT_NEAR(lfo.next(), 0.5f, 1e-3);  // one cycle later back at the start
}

// advance(n) must leave the phase as n calls of next() would, so skipped and stepped oscillators
// give equal values afterwards.
TEST(DspLfo, AdvanceMatchesSteppedPhase) {
    Lfo stepped, skipped;
    stepped.setRate(77);
    skipped.setRate(77);
    for (int i = 0; i < 1000; ++i) stepped.next();
    skipped.advance(1000);
    EXPECT_NEAR(skipped.phase, stepped.phase, 1e-9);
    EXPECT_EQ(skipped.next(), stepped.next());
}

}  // namespace
