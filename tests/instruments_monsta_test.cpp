// qrb_monsta: random start phases, voice pairs, glides, unison panning, cutoff limits and
// parameter values outside the data model.
#include <gtest/gtest.h>

#include <memory>

#include "dsp/float32.h"
#include "dsp/noise_table.h"
#include "dsp/oscillator_waveform.h"
#include "machines/qrb_monsta.h"
#include "support/machines.h"
#include "support/signals.h"

namespace {

using M = QrbMonsta;

// A typical patch: a saw and a square an octave apart through a low-pass.
std::vector<uint8_t> patch(std::initializer_list<std::pair<int, int>> changes, std::vector<int> notes = {0}) {
    // Twenty-nine bytes of globals; each change names its byte with an M:: parameter constant, so
    // the order of these values follows those constants.
    std::vector<uint8_t> r = {1,  2,   200, 128, 3,  100, 140, 0,   0,  128, 0,  1,  128, 20, 1,
                              10, 200, 5,   10,  1,  10,  100, 5,   10, 160, 100, 128, 0,  128};
    // No bounds check: every index must be below 29, and each value is cut to one byte by the
    // cast.
    for (auto [index, value] : changes) r[static_cast<size_t>(index)] = static_cast<uint8_t>(value);
    // The notes give one note byte per track; by default there is a single track with note 0.
    return withNotes(r, notes);
}

// A monsta built after fresh tables, so its voices draw the song start's phases.
struct MonstaRig {
    // The comma operator runs initTables() before the machine is made, so each rig starts from the
    // same random state and its voices draw the same phases.
    MonstaRig(const Rows& rows, int tracks = 1) : synth((initTables(), makeMachine<QrbMonsta>(rows, tracks))) {}
    std::unique_ptr<QrbMonsta> synth;
};

// A row of one track that changes nothing but the note.
std::vector<uint8_t> noteRow(int note) { return withNotes(emptyRow(M::kGlobals), {note}); }

// Per-frame phase step at half the note's frequency, rounded to float; for 0x41 at 261.6256 Hz it
// is 130.8128 / 44,100, about 0.0029663.
float increment(const NoteTable& notes, int index) { return f32(notes[index] * 0.5 / 44100.0); }

}  // namespace

TEST(QrbMonsta, VoicesDrawTheirStartPhasesInterleavedAfterTheNoiseTable) {
    initTables();
    // 2 voices × 32 unison copies × 3 oscillators = 192 draws, taken right after initTables() as
    // the rig's constructor will take them again.
    std::vector<float> draws(2 * 96);
    for (float& d : draws) d = randomUnit();

    MonstaRig rig({patch({})});
    for (int v = 0; v < 2; ++v) {
        for (int copy = 0; copy < 32; ++copy) {
            for (int k = 0; k < 3; ++k) {
                // Draws run voice by voice, copy by copy, oscillator by oscillator: voice 1, copy
                // 2, oscillator 1 reads draw 96 + 6 + 1 = 103.
                ASSERT_EQ(rig.synth->voice(v).phase[k][copy], draws[static_cast<size_t>(96 * v + 3 * copy + k)])
                    << v << " " << copy << " " << k;
            }
        }
    }
}

TEST(QrbMonsta, OscillatorsRunAtHalfTheTransposedNoteFrequency) {
    // Transposes are offsets from 128: 140 is +12 and 116 is −12.
    MonstaRig rig({patch({{M::Osc1Transpose, 128}, {M::Osc2Transpose, 140}, {M::Osc3Transpose, 116}}, {0x41})});
    rig.synth->tick();
    const NoteTable& notes = rig.synth->notes();
    // The first note goes to voice 1: voice 0 is released and voice 1 takes the note.
    EXPECT_EQ(rig.synth->currentVoice(0), 1);
    const MonstaVoice& voice = rig.synth->voice(1);
    // The expected indices show that +12 turns note 0x41 into 0x51 and −12 into 0x31, so a
    // transpose does not just add its offset to the note byte.
    EXPECT_EQ(voice.increment[0], increment(notes, 0x41));
    EXPECT_EQ(voice.increment[1], increment(notes, 0x51));
    EXPECT_EQ(voice.increment[2], increment(notes, 0x31));
    EXPECT_EQ(voice.increment[0], f32(261.6256103515625 * 0.5 / 44100.0));
}

TEST(QrbMonsta, TransposedNotesOutsideTheTableAreHeldAtItsEnds) {
    MonstaRig low({patch({{M::Osc1Transpose, 0}}, {0x01})});
    low.synth->tick();
    // Note 0x01 with offset −128 falls below the table and is held at index 0x00.
    EXPECT_EQ(low.synth->voice(1).increment[0], increment(low.synth->notes(), 0x00));
    MonstaRig high({patch({{M::Osc1Transpose, 254}}, {0xFE})});
    high.synth->tick();
    // Note 0xFE with offset +126 runs past the top and is held at index 0xFB; the render checks
    // that this top pitch stays finite.
    EXPECT_EQ(high.synth->voice(1).increment[0], increment(high.synth->notes(), 0xFB));
    EXPECT_TRUE(allFinite(render(*high.synth, 2000)));
}

TEST(QrbMonsta, UnisonCopiesAlternateSidesAndAnOddLastCopyIsCentred) {
    // A saw alone, no filter, amplitude 1 at the first frame (attack 0, decay 1).
    auto sawOnly = [](int copies) {
        return patch({{M::UnisonVoices, copies}, {M::Osc1Level, 254}, {M::Osc2Level, 0}, {M::FilterType, 0},
                      {M::AmpAttack, 0}, {M::AmpDecay, 1}, {M::PanCentre, 0}},
                     {0x41});
    };
    auto copyValue = [](const MonstaVoice& v, int j) {
        // The first-frame sample of copy j as the render builds it: saw (waveform 2) at the copy's
        // start phase, times level 254/255, divided by 3, rounded to float at each step.
        return f32(f32(OscillatorWaveform[2](v.phase[0][j]) * static_cast<double>(f32(254 / 255.0))) / 3.0);
    };

    MonstaRig two({sawOnly(2)});
    two.synth->tick();
    const MonstaVoice& v2 = two.synth->voice(1);
    const float copy0 = copyValue(v2, 0), copy1 = copyValue(v2, 1);
    std::vector<float> out = render(*two.synth, 1);
    // With two copies the block is divided by 2 and each copy sounds on one side only.
    EXPECT_EQ(out[0], f32(copy1 / 2.0));  // copy 1 only on the left
    EXPECT_EQ(out[1], f32(copy0 / 2.0));  // copy 0 only on the right

    MonstaRig three({sawOnly(3)});
    three.synth->tick();
    const MonstaVoice& v3 = three.synth->voice(1);
    const float c0 = copyValue(v3, 0), c1 = copyValue(v3, 1), c2 = copyValue(v3, 2);
    out = render(*three.synth, 1);
    // With three copies the sum is divided by 3; the odd last copy, c2, goes to both sides at half
    // weight.
    EXPECT_EQ(out[0], f32(f32(f32(c1) + f32(c2 * 0.5)) / 3.0));
    EXPECT_EQ(out[1], f32(f32(f32(c0) + f32(c2 * 0.5)) / 3.0));

    MonstaRig one({sawOnly(1)});
    one.synth->tick();
    out = render(*one.synth, 500);
    EXPECT_GT(peak(out), 0.05f);
    // A single copy is centred, so both channels match on every one of the 500 frames.
    for (int i = 0; i < 500; ++i) ASSERT_EQ(out[2 * i], out[2 * i + 1]) << i;
}

TEST(QrbMonsta, CutoffIsHeldBetween10And22000Hz) {
    struct Case {
        int cutoff, envAmount, lfoAmount;
        float expectedHz;
    };
    // All three sources at 254 push the cutoff past the top and all at 0 past the bottom; the
    // cases expect 22,000 Hz and 10 Hz.
    for (const Case& c : {Case{254, 254, 254, 22000.0f}, Case{0, 0, 0, 10.0f}}) {
        for (int type : {0, 1}) {
            MonstaRig rig({patch({{M::Cutoff, c.cutoff}, {M::FilterEnvAmount, c.envAmount},
                                  {M::LfoAmount, c.lfoAmount}, {M::FilterType, type}, {M::FilterEnvAttack, 0}},
                                 {0x41})});
            rig.synth->tick();
            const std::vector<float> out = render(*rig.synth, 64);
            EXPECT_TRUE(allFinite(out));
            // Type 0 has no filter, so only finiteness is checked there.
            if (type == 0) continue;
            Biquad reference;
            // A biquad set up in mode 1 at the limit frequency with the voice's resonance must
            // give the same c0, c3 and c4 as the one the voice uses.
            reference.setup(1, c.expectedHz, rig.synth->voice(1).resonance);
            const Biquad& used = rig.synth->voice(1).biquadLeft;
            EXPECT_EQ(used.c0, reference.c0) << c.expectedHz;
            EXPECT_EQ(used.c3, reference.c3) << c.expectedHz;
            EXPECT_EQ(used.c4, reference.c4) << c.expectedHz;
        }
    }
}

TEST(QrbMonsta, NotesAlternateBetweenThePairSoReleasesOverlap) {
    MonstaRig rig({patch({}, {0x41}), noteRow(0x45), noteRow(0x48)});
    QrbMonsta& synth = *rig.synth;
    synth.tick();
    render(synth, 2000);
    synth.tick();
    // Voice 1 held the first note and releases it; voice 0 plays the second.
    EXPECT_EQ(synth.currentVoice(0), 0);
    EXPECT_TRUE(synth.voice(1).ampEnv.released);
    EXPECT_EQ(synth.voice(1).ampEnv.counter, 0);
    EXPECT_FALSE(synth.voice(0).ampEnv.released);
    EXPECT_EQ(synth.voice(0).increment[0], increment(synth.notes(), 0x45));
    render(synth, 100);
    EXPECT_FALSE(synth.voice(0).finished);
    EXPECT_FALSE(synth.voice(1).finished);
    // Both voices still sound, and the release counter has run one step per frame: 100.
    EXPECT_EQ(synth.voice(1).ampEnv.counter, 100);
    // The third note cuts voice 1's release short and restarts it.
    synth.tick();
    EXPECT_EQ(synth.currentVoice(0), 1);
    // The third note returns to voice 1, taking it out of its release.
    EXPECT_FALSE(synth.voice(1).ampEnv.released);
    EXPECT_TRUE(synth.voice(0).ampEnv.released);
}

TEST(QrbMonsta, GlideSlidesOneVoiceAndKeepsItsEnvelopes) {
    // Glide 8: 4,080 frames. Attack 441, decay 441, then a long hold.
    const auto start = patch({{M::Glide, 8}, {M::AmpAttack, 1}, {M::AmpDecay, 1}, {M::AmpHold, 20},
                              {M::FilterEnvAttack, 1}, {M::FilterEnvDecay, 1}, {M::FilterEnvHold, 20}},
                             {0x41});
    MonstaRig rig({start, noteRow(0x51), noteRow(0x45)});
    QrbMonsta& synth = *rig.synth;
    synth.tick();
    EXPECT_EQ(synth.currentVoice(0), 0);
    render(synth, 600);  // still in the decay
    synth.tick();
    MonstaVoice& voice = synth.voice(0);
    // A note under glide stays on voice 0 instead of switching to the other voice, and the glide
    // runs 8 × 510 = 4,080 frames.
    EXPECT_EQ(voice.glideRemaining, 4080);
    EXPECT_EQ(voice.ampEnv.counter, 600);
    EXPECT_TRUE(synth.voice(1).finished);
    const float target = increment(synth.notes(), 0x51);
    // Right after the note the step is still near 0x41's, about half of 0x51's, an octave up.
    EXPECT_LT(voice.increment[0], target * 0.6f);
    render(synth, 4080);
    EXPECT_EQ(voice.glideRemaining, 0);
    EXPECT_NEAR(voice.increment[0], target, target * 1e-4);  // float steps, rounded 4,080 times
    // The envelope kept counting through the glide: 600 + 4,080 = 4,680.
    EXPECT_EQ(voice.ampEnv.counter, 4680);

    // In the hold a glided note restarts the hold time.
    synth.tick();
    // 882 = 441 of attack + 441 of decay: the counter jumps back to the start of the hold, not to
    // 0.
    EXPECT_EQ(voice.ampEnv.counter, 882);
    EXPECT_EQ(voice.filterEnv.counter, 882);
    EXPECT_TRUE(synth.voice(1).finished);
}

TEST(QrbMonsta, GlideAfterTheEnvelopeHasFinishedStartsAFreshNote) {
    const auto start = patch({{M::Glide, 8}, {M::AmpAttack, 0}, {M::AmpDecay, 0}, {M::AmpHold, 0},
                              {M::AmpRelease, 1}},
                             {0x41});
    MonstaRig rig({start, noteRow(0x51)});
    QrbMonsta& synth = *rig.synth;
    synth.tick();
    // With attack, decay and hold at 0 and release 1, the voice finishes within these 1,010
    // frames.
    render(synth, 1000);  // one frame of hold, 442 of release, then finished
    render(synth, 10);
    EXPECT_TRUE(synth.voice(0).finished);
    synth.tick();
    const MonstaVoice& voice = synth.voice(0);
    EXPECT_FALSE(voice.finished);
    // On a finished voice the glide is skipped: counters restart at 0 and the step jumps straight
    // to the new note.
    EXPECT_EQ(voice.glideRemaining, 0);
    EXPECT_EQ(voice.ampEnv.counter, 0);
    EXPECT_FALSE(voice.ampEnv.released);
    EXPECT_EQ(voice.increment[0], increment(synth.notes(), 0x51));
}

TEST(QrbMonsta, NoteOffReleasesBothVoicesOnceAndStaysPending) {
    MonstaRig rig({patch({}, {0x41}), noteRow(0x45), noteRow(255), noteRow(0), noteRow(0)});
    QrbMonsta& synth = *rig.synth;
    synth.tick();
    render(synth, 500);
    synth.tick();
    render(synth, 500);
    synth.tick();
    // Note 255 releases both voices of the pair, and voice 0's counter restarts at 0 with its
    // release.
    EXPECT_TRUE(synth.voice(0).ampEnv.released);
    EXPECT_TRUE(synth.voice(1).ampEnv.released);
    EXPECT_EQ(synth.voice(0).ampEnv.counter, 0);
    EXPECT_EQ(synth.pendingNote(0), 255);
    render(synth, 100);
    // Row 3's note 0 leaves the pending 255 in place; it is sent again without restarting either
    // envelope.
    synth.tick();  // the note off is sent again and changes nothing
    EXPECT_EQ(synth.voice(0).ampEnv.counter, 100);
    EXPECT_EQ(synth.voice(0).filterEnv.counter, 100);
    EXPECT_EQ(synth.pendingNote(0), 255);

    // After the last row nothing is applied or dispatched; the release plays out.
    synth.tick();
    synth.tick();
    // Six ticks over five rows: the row index stops at the row count.
    EXPECT_EQ(synth.rowIndex, 5);
    EXPECT_GT(peak(render(synth, 1000)), 0.0f);
}

TEST(QrbMonsta, FreshNotesKeepThePhases) {
    MonstaRig rig({patch({}, {0x41}), noteRow(0x41), noteRow(0x41)});
    QrbMonsta& synth = *rig.synth;
    synth.tick();
    render(synth, 300);
    const double before = synth.voice(1).phase[0][0];
    synth.tick();
    render(synth, 300);
    synth.tick();  // voice 1 again
    // The third note on voice 1 keeps its phase: 300 frames held plus 300 frames of release, each
    // adding one step.
    EXPECT_EQ(synth.voice(1).phase[0][0], before + 300 * static_cast<double>(increment(synth.notes(), 0x41)));
}

TEST(QrbMonsta, WorkClearsTheBlockAndNeedsATrack) {
    MonstaRig none({std::vector<uint8_t>(M::kGlobals, 0)}, 0);
    none.synth->tick();
    int result = 1;
    // With no tracks the block is still cleared to 128 zeros (64 stereo frames), and the result is
    // 0.
    EXPECT_EQ(render(*none.synth, 64, 1.0f, &result), std::vector<float>(128, 0.0f));
    EXPECT_EQ(result, 0);

    MonstaRig silent({patch({})});
    silent.synth->tick();
    EXPECT_EQ(render(*silent.synth, 64, 1.0f, &result), std::vector<float>(128, 0.0f));
    // With a track but no note the block is silent, yet the result is 1.
    EXPECT_EQ(result, 1);
}

TEST(QrbMonsta, ValuesOutsideTheDataModelPlaySafely) {
    // Each case must sound like its stand-in: unison 0 like 1, 40 like 32, waveform 9 like
    // silence, filter type 9 like no filter. Same random state, so the phases agree.
    struct Case {
        std::pair<int, int> odd, standIn;
    };
    const std::vector<Case> cases = {
        {{M::UnisonVoices, 0}, {M::UnisonVoices, 1}},
        {{M::UnisonVoices, 40}, {M::UnisonVoices, 32}},
        {{M::Osc2Waveform, 9}, {M::Osc2Waveform, 0}},
        {{M::FilterType, 9}, {M::FilterType, 0}},
    };
    for (const Case& c : cases) {
        MonstaRig odd({patch({c.odd}, {0x41})});
        odd.synth->tick();
        MonstaRig standIn({patch({c.standIn}, {0x41})});
        standIn.synth->tick();
        const std::vector<float> out = render(*odd.synth, 3000);
        // Fresh rigs share the random state, so each odd value must render exactly like its mapped
        // value for 3,000 frames.
        EXPECT_EQ(out, render(*standIn.synth, 3000)) << c.odd.first << " = " << c.odd.second;
        EXPECT_TRUE(allFinite(out));
    }
    // Resonance 0 and release 0 stay finite for every filter type.
    for (int type = 1; type <= 6; ++type) {
        // Resonance 0 with zero hold and release, then a note off in the second row, checked over
        // 6,000 frames for types 1 to 6.
        MonstaRig rig({patch({{M::Resonance, 0}, {M::FilterType, type}, {M::AmpRelease, 0}, {M::AmpHold, 0}},
                             {0x41}),
                       noteRow(255)});
        rig.synth->tick();
        std::vector<float> out = render(*rig.synth, 3000);
        rig.synth->tick();
        const std::vector<float> tail = render(*rig.synth, 3000);
        out.insert(out.end(), tail.begin(), tail.end());
        EXPECT_TRUE(allFinite(out)) << type;
        EXPECT_LT(peak(out), 4.0f) << type;
    }
}

TEST(QrbMonsta, TracksBeyondTheTenthAreIgnored) {
    std::vector<int> notes(12, 0);
    notes[0] = 0x41;
    notes[11] = 0x45;
    MonstaRig rig({patch({}, notes)}, 12);
    // Twelve tracks are asked for but only ten are kept, so the note on track 11 is never played.
    EXPECT_EQ(rig.synth->tracks(), 10);
    rig.synth->tick();
    // The pair of track 0 holds 0x41.
    EXPECT_EQ(rig.synth->voice(1).increment[0], increment(rig.synth->notes(), 0x41));
    EXPECT_TRUE(allFinite(render(*rig.synth, 500)));
}
