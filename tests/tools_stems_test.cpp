// Stems, time ranges and the warnings of songtool check.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/engine.h"
#include "support/renders.h"
#include "support/song_builder.h"
#include "support/song_sources.h"
#include "tools/songtool/commands.h"

namespace {

// Two instruments through linear effects: a filter on one, a shared delay, then the Master.
const char* kStemSong = R"(bpm = 137
tpb = 4

[[machine]]
name = "kick"
kind = "qrb_drum"
[machine.params]
toneSweepFreq = 31
toneEndFreq = 3
tonePitchTime = 12
tonePitchShape = 60
toneDecayTime = 60
toneDecayShape = 100
noiseDecayTime = 10
noiseDecayShape = 200

[[machine]]
name = "lead"
kind = "qrb_monsta"
[machine.params]
unisonVoices = 3
osc1Waveform = 2
osc1Level = 200
osc1Transpose = 128
unisonDetune = 60
filterType = 1
cutoff = 120
resonance = 30
ampDecay = 10
ampSustain = 150
ampHold = 5
ampRelease = 10
filterEnvAmount = 128
lfoAmount = 128
panCentre = 60

[[machine]]
name = "tone"
kind = "qrb_filter"
params = { filterOutput = 1, filterCutoff = 40, filterResonance = 60 }

[[machine]]
name = "echo"
kind = "qrb_delay"
params = { dryLeft = 254, dryRight = 254, echoLeft = 120, echoRight = 120, delayLeft = 43, delayRight = 57, feedbackLeft = 100, feedbackRight = 100 }

[graph]
connections = ["kick -> echo 200", "kick -> tone 100", "lead -> tone 200", "tone -> echo", "echo -> Master 180"]

[patterns.beat]
columns = "toneTrigger noiseTrigger"
lines = '''
240 .
.   .
.   100
.   .
'''

[patterns.line]
columns = "note"
lines = '''
A-4
.
C-5
off
E-5
.
.
off
'''

[arrangement.main]
bars = 3
kick = ["1 beat x8"]
lead = ["1 line x4"]
)";

// The Master's float mix of every tick, with the sends of `muted` silenced.
std::vector<float> renderMix(const LoadedImage& loaded, const std::vector<int>& muted) {
    // A fresh engine for each render, so no state carries over between the mixes compared below.
    const auto engine = startEngine(loaded.song);
    // Sends are muted before the first tick is rendered.
    for (int slot : muted) engine->setSendsMuted(slot, true);
    std::vector<float> mix;
    // Every tick of the song is appended, so mixes of the same song have equal lengths.
    for (int t = 0; t < engine->tickCount(); ++t) {
        const std::vector<float> tick = mixOfNextTick(*engine);
        mix.insert(mix.end(), tick.begin(), tick.end());
    }
    return mix;
}

LoadedImage loadText(const std::string& text) {
    // The song is taken from the compiler, not read back from the bytes, and the names come from
    // the compiler too.
    CompiledSong compiled = compileOrFail(text);
    LoadedImage loaded;
    loaded.bytes = writeSongImage(compiled.song);
    loaded.song = compiled.song;
    loaded.machineNames = compiled.machineNames;
    return loaded;
}

}  // namespace

TEST(ToolsStems, SoloStemsAddUpToTheFullMixThroughLinearEffects) {
    const LoadedImage loaded = loadText(kStemSong);
    std::string error;
    const auto kick = resolveMachines({"kick"}, loaded, error);
    // "2" resolves by slot number, here to lead.
    const auto lead = resolveMachines({"2"}, loaded, error);
    ASSERT_TRUE(kick && lead) << error;
    const std::vector<int> kickMuted = stemMutedSlots(loaded.song, {}, *kick);
    EXPECT_EQ(kickMuted, std::vector<int>{2});   // solo: every other instrument, never the effects
    const std::vector<float> full = renderMix(loaded, {});
    const std::vector<float> kickStem = renderMix(loaded, kickMuted);
    const std::vector<float> leadStem = renderMix(loaded, stemMutedSlots(loaded.song, {}, *lead));
    ASSERT_EQ(full.size(), kickStem.size());
    ASSERT_EQ(full.size(), leadStem.size());
    double fullEnergy = 0, kickEnergy = 0, leadEnergy = 0, worst = 0;
    for (size_t i = 0; i < full.size(); ++i) {
        fullEnergy += static_cast<double>(full[i]) * full[i];
        kickEnergy += static_cast<double>(kickStem[i]) * kickStem[i];
        leadEnergy += static_cast<double>(leadStem[i]) * leadStem[i];
        // The effects are linear, so kick stem plus lead stem should equal the full mix sample by
        // sample; worst keeps the largest difference.
        worst = std::max(worst, std::abs(static_cast<double>(kickStem[i]) + leadStem[i] - full[i]));
    }
    // Both stems sound, and they add up to the mix up to float32 rounding of the sums.
    EXPECT_GT(kickEnergy, 1.0);
    EXPECT_GT(leadEnergy, 1.0);
    EXPECT_LT(worst, 1e-5);
    // Muting an instrument leaves the other one's stem.
    EXPECT_EQ(renderMix(loaded, {1}), leadStem);
}

TEST(ToolsStems, MachinesByNumberOrNameAndUnknownOnes) {
    const LoadedImage loaded = loadText(kStemSong);
    std::string error;
    // Names and numbers resolve to slots in the order given: echo is 4, "1" is 1, and Master is 0.
    EXPECT_EQ(resolveMachines({"echo", "1", "Master"}, loaded, error), (std::vector<int>{4, 1, 0}));
    // Slot 5 does not exist: the song has the Master and four machines.
    EXPECT_FALSE(resolveMachines({"5"}, loaded, error).has_value());
    EXPECT_FALSE(resolveMachines({"eco"}, loaded, error).has_value());
    EXPECT_NE(error.find("no machine \"eco\""), std::string::npos) << error;
    // Muting and soloing together: the union, sorted, without repeats.
    EXPECT_EQ(stemMutedSlots(loaded.song, {4, 2}, {1}), (std::vector<int>{2, 4}));
}

TEST(ToolsStems, TimesAsTicksClockOrBars) {
    // 137 bpm at 4 ticks per beat with 4828 frames per tick matches 44,100 frames per second
    // (44100 × 60 / 548 ≈ 4828.5).
    SongBuilder builder(100, 137, 4);   // 4,828 frames per tick
    const SongDescription song = std::get<SongDescription>(readSongImage(builder.build()));
    const std::vector<std::pair<std::string, int>> good = {
        {"0", 0}, {"37", 37}, {"100", 100}, {"b1", 0}, {"b2", 16}, {"b2.2", 20}, {"b2.2.3", 22}, {"0:01", 9}, {"0:00.5", 4},
    };
    for (const auto& [text, tick] : good) {
        std::string error;
        EXPECT_EQ(parseTimeToTick(text, song, error), tick) << text << ": " << error;
    }
    // The end tick 100 is accepted but 101 is not. Bars, beats and ticks count from 1 with 4 beats
    // of 4 ticks, seconds stop at 59, and four fields are too many.
    for (const char* bad : {"101", "b0", "b1.5", "b1.1.5", "x", "-3", "1:60", "b7.1.1.1", ""}) {
        std::string error;
        EXPECT_FALSE(parseTimeToTick(bad, song, error).has_value()) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(ToolsCheck, WarnsAboutUnreachedUnfedAndUnheard) {
    SongBuilder builder(32);
    std::vector<std::vector<uint8_t>> notes(32, emptyRow(30));
    // Column 29 is the note byte; zero in every row leaves only the two notes below.
    for (auto& row : notes) row[29] = 0;
    notes[2][29] = 0x41;    // inside the window
    notes[20][29] = 0x45;   // outside it
    notes[0][1] = 2;        // a saw on oscillator 1, never transposed to 128
    // The window 1 to 10 holds the note at tick 2 but not the one at tick 20.
    const int lead = builder.addMachine(MachineType::Monsta, notes, 1, 1, 10);
    // lost is never connected, so its output reaches nothing.
    const int lost = builder.addMachine(MachineType::Drum, {emptyRow(17)}, 1, 0, 65535);
    const int eq = builder.addMachine(MachineType::Eq, {std::vector<uint8_t>{128, 128, 128, 255, 0, 0, 0, 0, 0}});
    const int muted = builder.addMachine(MachineType::Filter, {std::vector<uint8_t>{1, 2, 3}});
    builder.addEmptySlot(13);
    // lead → muted at level 0 does not count as feeding muted.
    builder.connect(lead, 0).connect(eq, 0).connect(lead, muted, 0).connect(muted, 0);
    (void)lost;
    LoadedImage loaded;
    loaded.bytes = builder.build();
    loaded.song = std::get<SongDescription>(readSongImage(loaded.bytes));
    // The names are given by hand; "chorus" names slot 5, the empty slot of type 13.
    loaded.machineNames = {"Master", "lead", "lost", "eq", "muted", "chorus"};
    const std::vector<std::string> warnings = staticWarnings(loaded);
    auto has = [&warnings](const std::string& text) {
        return std::any_of(warnings.begin(), warnings.end(), [&text](const std::string& w) { return w.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("\"lost\" (slot 2, qrb_drum): its output reaches nothing"));
    EXPECT_TRUE(has("\"eq\" (slot 3, qrb_eq) is an effect that nothing feeds"));
    EXPECT_TRUE(has("\"eq\" (slot 3, qrb_eq): eqLowFreq is never set"));
    EXPECT_TRUE(has("\"muted\" (slot 4, qrb_filter) is an effect that nothing feeds"));   // its only feed is at level 0
    EXPECT_TRUE(has("\"lead\" (slot 1, qrb_monsta): 1 note event(s) outside its window [1, 10], the first at tick 20"));
    EXPECT_TRUE(has("\"chorus\" (slot 5, qrb_chorus) has no code"));
    EXPECT_TRUE(has("\"lead\" (slot 1, qrb_monsta): osc1Transpose is never set"));
    EXPECT_TRUE(has("\"lead\" (slot 1, qrb_monsta): unisonVoices (0 voices) is never set"));
    EXPECT_FALSE(has("\"lead\" (slot 1, qrb_monsta): its output"));
    EXPECT_FALSE(has("osc2Transpose"));   // oscillator 2 is not in use
    // Exactly eight warnings, so none are reported beyond those checked above.
    EXPECT_EQ(warnings.size(), 8u);
}
