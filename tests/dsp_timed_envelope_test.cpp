// The envelope with a timed sustain of the twin-voice synths: its gains frame by frame, the
// release from the last level, and the release lengths changed under way.
#include <gtest/gtest.h>

#include <vector>

#include "dsp/timed_envelope.h"

namespace {

TimedEnvelope::Lengths shortLengths() {
    TimedEnvelope::Lengths lengths;
    lengths.attack = 2;
    lengths.decay = 2;
    lengths.hold = 1;
    lengths.release = 4;
    lengths.sustain = 0.5;
    return lengths;
}

// The gains of up to `frames` frames, stopping after the frame on which the envelope ends.
std::vector<double> run(TimedEnvelope& e, const TimedEnvelope::Lengths& lengths, int frames, bool* ended = nullptr) {
    std::vector<double> gains;
    if (ended != nullptr) *ended = false;
    for (int i = 0; i < frames; ++i) {
        double gain = -1.0;
        if (!e.next(lengths, gain)) {
            if (ended != nullptr) *ended = true;
            break;
        }
        gains.push_back(gain);
    }
    return gains;
}

}  // namespace

TEST(DspTimedEnvelope, FullCycleReleasesByItselfAndEnds) {
    TimedEnvelope e;
    e.start();
    bool ended = false;
    // Attack 0, 1/2; decay from 1 by quarters; the sustain for hold + 2 frames, the last of
    // which starts the release; a release of 4 frames plays 3 frames, from 4/4 to 2/4.
    const std::vector<double> gains = run(e, shortLengths(), 20, &ended);
    EXPECT_EQ(gains, (std::vector<double>{0.0, 0.5, 1.0, 0.75, 0.5, 0.5, 0.5, 0.5, 0.375, 0.25}));
    EXPECT_TRUE(ended);
    EXPECT_EQ(e.releaseCountdown, 0u);
}

TEST(DspTimedEnvelope, EarlyReleaseScalesTheLastLevelDown) {
    TimedEnvelope e;
    e.start();
    run(e, shortLengths(), 2);  // level 0.5
    e.release(4);
    bool ended = false;
    EXPECT_EQ(run(e, shortLengths(), 10, &ended), (std::vector<double>{0.5, 0.375, 0.25}));
    EXPECT_TRUE(ended);
    EXPECT_EQ(e.level, 0.5f);  // the release leaves the level as it was
}

TEST(DspTimedEnvelope, ASecondReleaseDoesNotRestartTheFirst) {
    TimedEnvelope e;
    e.start();
    run(e, shortLengths(), 3);  // level 1
    e.release(4);
    EXPECT_EQ(run(e, shortLengths(), 1), (std::vector<double>{1.0}));
    e.release(4);
    EXPECT_EQ(e.releaseCountdown, 3u);
    EXPECT_EQ(run(e, shortLengths(), 10), (std::vector<double>{0.75, 0.5}));
}

TEST(DspTimedEnvelope, ReleaseLengthChangedUnderWay) {
    // Shortened from 4 to 2: the factor stays at 1 while the countdown is not below 2.
    TimedEnvelope e;
    e.start();
    run(e, shortLengths(), 3);  // level 1
    e.release(4);
    TimedEnvelope::Lengths shorter = shortLengths();
    shorter.release = 2;
    EXPECT_EQ(run(e, shorter, 10), (std::vector<double>{1.0, 1.0, 1.0}));

    // Set to 0: the release ends at once.
    TimedEnvelope cut;
    cut.start();
    run(cut, shortLengths(), 3);
    cut.release(4);
    TimedEnvelope::Lengths none = shortLengths();
    none.release = 0;
    bool ended = false;
    EXPECT_TRUE(run(cut, none, 10, &ended).empty());
    EXPECT_TRUE(ended);
}

TEST(DspTimedEnvelope, ReleaseLengthZeroHoldsTheSustainForEver) {
    TimedEnvelope e;
    e.start();
    TimedEnvelope::Lengths lengths = shortLengths();
    lengths.release = 0;
    bool ended = false;
    const std::vector<double> gains = run(e, lengths, 1000, &ended);
    EXPECT_FALSE(ended);
    ASSERT_EQ(gains.size(), 1000u);
    EXPECT_EQ(gains.back(), 0.5);
    e.release(0);  // a note off with release 0 starts nothing either
    EXPECT_EQ(run(e, lengths, 5), (std::vector<double>(5, 0.5)));
}

TEST(DspTimedEnvelope, StartCutsARunningEnvelopeBackToSilence) {
    TimedEnvelope e;
    e.start();
    run(e, shortLengths(), 5);
    e.release(9);
    e.start();
    EXPECT_EQ(e.releaseCountdown, 0u);
    EXPECT_EQ(run(e, shortLengths(), 3), (std::vector<double>{0.0, 0.5, 1.0}));
}
