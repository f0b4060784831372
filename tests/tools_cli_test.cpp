// songtool as a user runs it: compile, check, info, graph, decompile, render with cuts and stems.
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/song_sources.h"

namespace {

// The songtool binary path, quoted because runCommand hands the whole line to a shell, which the
// tests rely on for redirections and variable assignments.
const std::string kTool = shellQuote(SONGTOOL_PATH);

// Runs songtool in the test's temporary folder, so the relative file names in the arguments are
// read and written there.
CommandResult songtool(const std::string& arguments, const TempDir& dir) { return runCommand(kTool + " " + arguments, dir.path()); }

// Drops the 44-byte WAV header and keeps the sample bytes; a file shorter than 44 bytes gives an
// empty vector. Comparing only these bytes lets a cut be matched against a whole render even
// though their headers state different sizes.
std::vector<uint8_t> wavData(const std::vector<uint8_t>& file) {
    return file.size() < 44 ? std::vector<uint8_t>{} : std::vector<uint8_t>(file.begin() + 44, file.end());
}

class ToolsCli : public ::testing::Test {
protected:
    // Each test starts from a fresh folder holding the example source as song.toml, which the test
    // compiles or renders itself.
    void SetUp() override {
        const std::string example = formatExample();
        writeFile(dir / "song.toml", std::vector<uint8_t>(example.begin(), example.end()));
    }
    TempDir dir;
};

}  // namespace

TEST_F(ToolsCli, CompileCheckInfoGraphDecompile) {
    CommandResult result = songtool("compile song.toml --arrangement full -o full.img", dir);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    result = songtool("check full.img", dir);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("full.img: valid song image, 0 warning(s)"), std::string::npos) << result.out;

    result = songtool("info song.toml -a full", dir);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // 144 ticks of 4,828 frames are 695,232 frames, 15.765 s at 44,100 Hz, shown rounded as
    // 0:15.8; 9 bars means 16 ticks a bar.
    EXPECT_NE(result.out.find("144 ticks, 9.00 bars, 0:15.8"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("bass            qrb_monsta"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("work order  bass pad drums echo bus Master"), std::string::npos) << result.out;

    result = songtool("graph full.img", dir);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // In the dot text machines are named by slot, and the edge label is the connection amount.
    EXPECT_NE(result.out.find("s2 -> s4 [label=\"60\"]"), std::string::npos) << result.out;   // pad -> echo
    // Graphviz draws it (scripts/install-deps.sh installs it).
    ASSERT_TRUE(toolAvailable("dot")) << "Graphviz's dot is not installed: scripts/install-deps.sh installs it";
    result = songtool("graph full.img -o graph.png", dir);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<uint8_t> png = readFile(dir / "graph.png");
    ASSERT_GE(png.size(), 8u);
    // A PNG starts with the byte 0x89 followed by "PNG", so bytes 1 to 3 identify the picture.
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");

    // The folder does not exist yet: it is made.
    result = songtool("decompile full.img -o back/full.toml", dir);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    result = songtool("compile back/full.toml -o again.img", dir);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile(dir / "again.img"), readFile(dir / "full.img"));
}

TEST_F(ToolsCli, RenderCutsAndStems) {
    CommandResult result = songtool("compile song.toml -a full -o full.img", dir);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    result = songtool("render full.img -o whole.wav", dir);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<uint8_t> whole = wavData(readFile(dir / "whole.wav"));
    // 144 ticks × 4,828 frames × 4 bytes a frame (16-bit stereo) = 2,780,928 bytes.
    ASSERT_EQ(whole.size(), 144u * 4828 * 4);

    // Bars 3 to 4: the engine runs from tick 0, so the cut matches the whole render exactly.
    result = songtool("render full.img --from b3 --to b5 -o cut.wav", dir);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<uint8_t> cut = wavData(readFile(dir / "cut.wav"));
    // A bar is 16 ticks, so b3 begins at tick 32 and --to b5 stops before tick 64: 32 ticks,
    // starting 618,112 bytes into the whole render.
    const size_t start = 32u * 4828 * 4;
    ASSERT_EQ(cut.size(), 32u * 4828 * 4);
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin() + static_cast<long>(start)));

    // Stems by name from the source: drums only, and everything but the drums.
    result = songtool("render song.toml -a full --solo drums -o drums.wav", dir);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    result = songtool("render song.toml -a full --mute drums -o rest.wav", dir);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<uint8_t> drums = wavData(readFile(dir / "drums.wav"));
    const std::vector<uint8_t> rest = wavData(readFile(dir / "rest.wav"));
    // Each stem lasts the whole song, and each must differ from the full mix.
    ASSERT_EQ(drums.size(), whole.size());
    ASSERT_EQ(rest.size(), whole.size());
    EXPECT_NE(drums, whole);
    EXPECT_NE(rest, whole);
    // The drums play from bar 3 on: before that their stem is silent and the rest is the mix.
    const size_t bar3 = 32u * 4828 * 4;
    EXPECT_TRUE(std::all_of(drums.begin(), drums.begin() + static_cast<long>(bar3), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + static_cast<long>(bar3), whole.begin()));
    EXPECT_FALSE(std::all_of(drums.begin() + static_cast<long>(bar3), drums.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(ToolsCli, ClearErrorsAndExitCodes) {
    const std::string bad = "bpm = 137\ntpb = 4\n[arrangement.a]\nbars = 1\nlead = [\"1 x\"]\n";
    writeFile(dir / "bad.toml", std::vector<uint8_t>(bad.begin(), bad.end()));
    CommandResult result = songtool("compile bad.toml -o bad.img", dir);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "bad.toml:5:1: arrangement \"a\": \"lead\" is neither a key of it nor a machine\n");
    // A failed compile leaves no image behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.img"));

    // "ZTK", a zero byte and two more bytes: too short for a header, so reading fails and the
    // error points at byte 0.
    writeFile(dir / "junk.img", {'Z', 'T', 'K', 0, 137, 4});
    result = songtool("info junk.img", dir);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("junk.img: byte 0: file ends inside the header"), std::string::npos) << result.err;

    result = songtool("render song.toml -a full --solo drumz -o x.wav", dir);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("no machine \"drumz\""), std::string::npos) << result.err;
    // The song has 9 bars, so bar 11 lies past its end.
    result = songtool("render song.toml -a full --from b11 -o x.wav", dir);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("lies after the end of the song"), std::string::npos) << result.err;
    result = songtool("compile song.toml -a medium -o x.img", dir);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("no arrangement named \"medium\""), std::string::npos) << result.err;
}

TEST_F(ToolsCli, PlayShowsPositionAndLoad) {
    // SDL's disk driver stands in for the sound device. One bar from bar 2, then playback ends
    // by itself; the timeout only guards against a hang.
    const CommandResult result = runCommand("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=out.raw timeout -s TERM 60 " + kTool +
                                                " play song.toml -a short --from b2 --to b3",
                                            dir.path());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Bar 2 beat 1 is tick 16, and the status line must also report the load.
    EXPECT_NE(result.out.find(" 00:01  bar    2.1  tick     16  "), std::string::npos) << result.out << result.err;
    EXPECT_NE(result.out.find("load"), std::string::npos);
    // The disk driver writes the played audio to out.raw in the test folder.
    EXPECT_TRUE(std::filesystem::exists(dir / "out.raw"));
}
