// No silent no-ops: what songtool would once do quietly wrong now warns, fails or does what
// was meant.
#include <gtest/gtest.h>

#include <cmath>

#include "support/files.h"
#include "support/song_sources.h"
#include "tools/songtool/language/sample_encoding.h"

namespace {

const std::string kTool = shellQuote(SONGTOOL_PATH);

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A placement of two bars in a one-bar section, and a sampler note on an empty slot.
const char* kCutSource = R"(bpm = 137
tpb = 4
[[machine]]
name = "lead"
kind = "qrb_sweep"
[[machine]]
name = "voice"
kind = "qrb_sampler"
samples = ["a.wav"]
[graph]
connections = ["lead -> Master", "voice -> Master"]
[patterns.long]
columns = "note"
lines = "A-4"
length = 32
[patterns.say]
columns = "note slot"
lines = '''
C-4 0
C-4 3
'''
[section.s]
bars = 1
lead = ["1 long"]
voice = ["1 say"]
[arrangement.a]
sections = ["s", "s"]
bars = 2
)";

// Two chains into the Master: lead through "tone", and lead and kick through "echo".
const char* kChains = R"(bpm = 137
tpb = 4
[[machine]]
name = "kick"
kind = "qrb_drum"
[machine.params]
toneSweepFreq = 31
toneEndFreq = 3
tonePitchTime = 12
toneDecayTime = 60
toneDecayShape = 100
[[machine]]
name = "lead"
kind = "qrb_sweep"
[machine.params]
waveform1 = 2
level1 = 150
cutoff = 90
filterOutput = 1
[[machine]]
name = "tone"
kind = "qrb_filter"
params = { filterOutput = 1, filterCutoff = 40, filterResonance = 60 }
[[machine]]
name = "echo"
kind = "qrb_delay"
params = { dryLeft = 254, dryRight = 254, echoLeft = 120, echoRight = 120, delayLeft = 43, delayRight = 57, feedbackLeft = 100, feedbackRight = 100 }
[graph]
connections = ["lead -> tone", "lead -> echo", "kick -> echo", "tone -> Master", "echo -> Master"]
[patterns.beat]
columns = "toneTrigger"
lines = "240"
length = 4
[patterns.line]
columns = "note"
lines = '''
A-4
.
C-5
.
E-5
.
.
off
'''
[arrangement.a]
bars = 2
kick = ["1 beat x8"]
lead = ["1 line x4"]
)";

class ToolsNoOps : public ::testing::Test {
protected:
    CommandResult songtool(const std::string& arguments) { return runCommand(kTool + " " + arguments, dir.path()); }
    void writeText(const std::string& name, const std::string& text) {
        writeFile(dir / name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    TempDir dir;
};

}  // namespace

TEST_F(ToolsNoOps, CompilerWarnsAtTheCutPlacementAndTheSilentNote) {
    std::vector<int16_t> pcm(4000);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(2000 * std::sin(0.1 * static_cast<double>(i)));
    writeFile(dir / "a.wav", makePcmWav(pcm, kSampleRate));

    // Both warnings once, though the section plays twice: the placement's string (line 24,
    // column 10, inside the quotes) and the note's cell (line 20, column 1).
    const CompiledSong compiled = compileOrFail(kCutSource, "a", dir.path().string());
    EXPECT_EQ(compiled.warnings,
              (std::vector<std::string>{
                  "test.toml:24:10: pattern \"long\" on \"lead\", 0 bars into section \"s\" (1 bar long), lasts 2 bars: the last bar "
                  "falls past the section's end and is dropped",
                  "test.toml:20:1: 2 note(s) of pattern \"say\" on \"voice\" play sample slot 3, which holds no sample: they play nothing",
              }));

    // A placement that fits its section is not warned about, even where the arrangement cuts
    // the section short: that cut is meant.
    std::string fits = replaced(kCutSource, "[section.s]\nbars = 1", "[section.s]\nbars = 2");
    fits = replaced(fits, "sections = [\"s\", \"s\"]\nbars = 2", "sections = [\"s:1\", \"s\"]\nbars = 3");
    fits = replaced(fits, "C-4 3", "C-4 0");
    EXPECT_EQ(compileOrFail(fits, "a", dir.path().string()).warnings, std::vector<std::string>{});

    // The same through the command: on stderr, and not with -q.
    writeText("cut.toml", kCutSource);
    CommandResult result = songtool("compile cut.toml -o cut.img");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("warning: cut.toml:24:10: pattern \"long\""), std::string::npos) << result.err;
    EXPECT_EQ(songtool("compile cut.toml -q -o cut.img").err, "");
    // An image has no source lines: check names the machine and the slot.
    result = songtool("check cut.img --no-render");
    EXPECT_NE(result.out.find("warning: \"sampler1\" (slot 2, qrb_sampler): 2 note(s) on sample slot(s) 3, which hold no sample: "
                              "they play nothing"),
              std::string::npos)
        << result.out;
    // The piece's feeds play nothing on purpose: its images draw no warning either.
    for (const char* image : {"compo.img", "full.img"}) {
        result = songtool(std::string("check ") + SONG_IMAGE_DIR + "/" + image + " --no-render");
        EXPECT_NE(result.out.find(std::string(image) + ": valid song image, 0 warning(s)"), std::string::npos) << result.out;
    }
}

TEST_F(ToolsNoOps, MuteAndSoloSoundAsTheGraphWithoutTheSilencedSends) {
    // Each stem against the same song with the silenced sends taken out of its graph.
    struct Case {
        const char* options;
        std::vector<const char*> removed;   // connections taken out of the source
    };
    const Case cases[] = {
        // An effect with what feeds it: "tone" and the lead, without the echo.
        {"--solo tone", {"\"lead -> echo\", ", "\"kick -> echo\", "}},
        // By slot number: the kick is slot 1.
        {"--mute 1", {"\"kick -> echo\", "}},
        {"--solo kick", {"\"lead -> tone\", ", "\"lead -> echo\", "}},
        // Lists and repeats: the lead muted, and only the echo's chain heard.
        {"--mute lead --solo echo", {"\"lead -> tone\", ", "\"lead -> echo\", ", "\"tone -> Master\", "}},
        {"--mute lead,tone", {"\"lead -> tone\", ", "\"lead -> echo\", ", "\"tone -> Master\", "}},
        {"--mute lead --mute tone", {"\"lead -> tone\", ", "\"lead -> echo\", ", "\"tone -> Master\", "}},
    };
    writeText("chains.toml", kChains);
    ASSERT_EQ(songtool("render chains.toml -q -o mix.wav").exitCode, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::string expected = kChains;
        for (const char* connection : c.removed) expected = replaced(expected, connection, "");
        writeText("expected.toml", expected);
        ASSERT_EQ(songtool("render expected.toml -q -o expected.wav").exitCode, 0);
        const CommandResult result = songtool(std::string("render chains.toml -q -o stem.wav ") + c.options);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const std::vector<uint8_t> stem = readFile(dir / "stem.wav");
        EXPECT_EQ(stem, readFile(dir / "expected.wav"));
        EXPECT_NE(stem, readFile(dir / "mix.wav"));
        EXPECT_FALSE(std::all_of(stem.begin() + 44, stem.end(), [](uint8_t b) { return b == 0; }));
        // loudness measures the same stem.
        EXPECT_EQ(songtool(std::string("loudness chains.toml ") + c.options).out, songtool("loudness expected.toml").out);
    }
}

TEST_F(ToolsNoOps, EmptyRangesAndTheMasterAreErrors) {
    writeText("chains.toml", kChains);
    struct Case {
        const char* arguments;
        const char* message;
    };
    const Case cases[] = {
        {"--to b1", "songtool: --to b1 (tick 0) is not after the start (tick 0): the range is empty\n"},
        {"--from b2 --to b2", "songtool: --to b2 (tick 16) is not after --from b2 (tick 16): the range is empty\n"},
        {"--from b2 --to 0:00.5", "songtool: --to 0:00.5 (tick 4) is not after --from b2 (tick 16): the range is empty\n"},
        {"--from 32", "songtool: the end of the song (tick 32) is not after --from 32 (tick 32): the range is empty\n"},
        {"--mute 0", "songtool: --mute: the Master (slot 0) has no sends to mute; mute the machines that feed it\n"},
        {"--mute kick,Master", "songtool: --mute: the Master (slot 0) has no sends to mute; mute the machines that feed it\n"},
        {"--solo Master", "songtool: --solo: the Master (slot 0) is always heard; solo the machines you want to hear\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CommandResult result = songtool(std::string("render chains.toml -o x.wav ") + c.arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, c.message);
        EXPECT_FALSE(std::filesystem::exists(dir / "x.wav"));
    }
}
