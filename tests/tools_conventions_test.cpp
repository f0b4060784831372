// songtool's command-line conventions: exit codes and messages, --version, -q, stdin and
// stdout, progress only on a terminal, default output names and folders.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <optional>

#include "support/files.h"
#include "support/jobs.h"
#include "support/song_sources.h"
#include "support/wav_files.h"
#include "tools/songtool/sha256.h"

namespace {

const std::string kTool = shellQuote(SONGTOOL_PATH);
constexpr size_t kTickBytes = 4828 * 4;   // one tick of the example songs at 137 bpm, 4 ticks per beat

class ToolsConventions : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "song.toml", std::vector<uint8_t>(example.begin(), example.end()));
        ASSERT_EQ(songtool("compile song.toml -a full -o full.img").exitCode, 0);
    }
    CommandResult songtool(const std::string& arguments) { return runCommand(kTool + " " + arguments, dir.path()); }

    const std::string example = formatExample();
    TempDir dir;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(ToolsConventions, ExitCodesAndMessagesOfBadCommandLines) {
    struct Case {
        const char* arguments;
        int exitCode;
        const char* message;   // the whole of stderr
    };
    const Case cases[] = {
        {"rendr full.img", 2, "songtool: unknown command \"rendr\" (did you mean \"render\"?) (try songtool --help)\n"},
        {"", 2, "songtool: no command given (try songtool --help)\n"},
        {"render full.img --sol drums", 2,
         "songtool: render: unknown option --sol (did you mean \"--solo\"?) (try songtool render --help)\n"},
        {"info full.img --arrangment full", 2,
         "songtool: info: unknown option --arrangment (did you mean \"--arrangement\"?) (try songtool info --help)\n"},
        {"render full.img --block 0", 2, "songtool: render: --block: Value 0 not in range 1 to 88200 (try songtool render --help)\n"},
        {"compile -o x.img", 2, "songtool: compile: source is required (try songtool compile --help)\n"},
        {"help rendr", 2, "songtool: help: unknown command \"rendr\" (did you mean \"render\"?) (try songtool --help)\n"},
        // A list is one word: the input after it stays the input.
        {"render --mute pad echo full.img", 2,
         "songtool: render: The following argument was not expected: full.img (--mute and --solo take one list, without spaces: "
         "--mute bass,pad)\n"},
        {"render full.img -o x.aiff", 2,
         "songtool: render: x.aiff: unknown output format \".aiff\" (use .wav, .flac, .ogg, .opus or .mp3, or - for stdout)\n"},
        {"graph full.img -o g.pdf", 2, "songtool: graph: g.pdf: unknown output format \".pdf\" (use .dot, .svg or .png, or - for dot text on stdout)\n"},
        {"render full.img --float -o -", 2, "songtool: render: --float writes a file: give -o NAME.wav (stdout takes 16-bit WAV)\n"},
        // Input errors: exit 1.
        {"info missing.img", 1, "songtool: missing.img: cannot open: No such file or directory\n"},
        {"render song.toml -a full --solo drumz -o x.wav", 1, "songtool: --solo: no machine \"drumz\" (did you mean \"drums\"?)\n"},
        // An image names its machines by kind, and the Master is never offered.
        {"render full.img --mute pad,drumz -o x.wav", 1,
         "songtool: --mute: no machine \"pad\" (give names or slot numbers 1..5; songtool info lists them)\n"},
        {"loudness full.img --solo drumz", 1, "songtool: --solo: no machine \"drumz\" (did you mean \"drum1\"?)\n"},
        {"loudness full.img --mute 6", 1,
         "songtool: --mute: no machine in slot 6: the song's machines are slots 1..5 (songtool info lists them)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CommandResult result = songtool(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "x.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir / "x.aiff"));

    // Help is not an error, and songtool help COMMAND is COMMAND --help.
    const CommandResult help = songtool("render --help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(contains(help.out, "Usage: songtool render [OPTIONS] input")) << help.out;
    EXPECT_EQ(songtool("help render").out, help.out);
    EXPECT_EQ(songtool("help").out, songtool("--help").out);
}

TEST_F(ToolsConventions, VersionNamesTheBuildAndTheImageHash) {
    const CommandResult plain = songtool("--version");
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out.rfind("songtool ", 0), 0u) << plain.out;
    EXPECT_TRUE(contains(plain.out, "engine ")) << plain.out;

    // The hash of the image, as sha256sum gives it; for a source, of the image it compiles to.
    const std::string expected = runCommand("sha256sum full.img", dir.path()).out.substr(0, 64);
    ASSERT_EQ(expected.size(), 64u);
    for (const char* input : {"full.img", "song.toml -a full", "- < full.img"}) {
        SCOPED_TRACE(input);
        const CommandResult result = songtool(std::string("--version ") + input);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(contains(result.out, "image sha256 " + expected)) << result.out;
    }
    // The lengths at the edges of the padding, against sha256sum.
    for (size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 119u, 120u, 1000u}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        writeFile(dir / "bytes.bin", bytes);
        EXPECT_EQ(sha256Hex(bytes), runCommand("sha256sum bytes.bin", dir.path()).out.substr(0, 64));
    }
    // Not a song image: no hash, exit 1.
    const CommandResult junk = songtool("--version bytes.bin");
    EXPECT_EQ(junk.exitCode, 1);
    EXPECT_FALSE(contains(junk.out, "image sha256"));
}

TEST_F(ToolsConventions, StdinAndStdout) {
    // A source and an image from stdin; an image to stdout.
    CommandResult result = songtool("compile - -a full -o - < song.toml > piped.img");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile(dir / "piped.img"), readFile(dir / "full.img"));
    result = songtool("info - < full.img");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "144 ticks, 9.00 bars")) << result.out;

    // A WAV on stdout: the sizes in its header hold from the start, the bytes are the file's.
    ASSERT_EQ(songtool("render full.img -o whole.wav").exitCode, 0);
    result = songtool("render - -o - < full.img > piped.wav");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(dir / "piped.wav"), readFile(dir / "whole.wav"));
    result = songtool("render full.img --from b3 --to b5 -o - > cut.wav");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto cut = parseWav(readFile(dir / "cut.wav"));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->dataSize, 32 * kTickBytes);
    EXPECT_EQ(cut->riffSize, 32 * kTickBytes + 36);
    EXPECT_EQ(cut->data.size(), 32 * kTickBytes);

    // A reader that stops early: one line, exit 1.
    result = runCommand("{ " + kTool + " render full.img -o - 2> err.txt; echo $? > rc.txt; } | head -c 20 > head.bin", dir.path());
    EXPECT_EQ(readText(dir / "rc.txt"), "1\n");
    EXPECT_EQ(readText(dir / "err.txt"), "songtool: stdout: the reader closed the pipe before the end\n");
    EXPECT_EQ(readFile(dir / "head.bin").size(), 20u);

    // Dot text on stdout, with - or by default.
    result = songtool("graph full.img -o -");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out.rfind("digraph song {", 0), 0u);
}

TEST_F(ToolsConventions, DecompileToStdoutWritesNoSamplesAndSaysSo) {
    std::filesystem::create_directory(dir / "samples");
    std::vector<uint8_t> voice = readFile(std::string(TEST_SOURCE_DIR) + "/../songs/samples/impact.wav");
    ASSERT_FALSE(voice.empty());
    const std::string source = R"(bpm = 137
tpb = 4
[[machine]]
name = "hit"
kind = "qrb_sampler"
samples = ["samples/hit.wav"]
[graph]
connections = ["hit -> Master"]
[patterns.p]
columns = "note slot volume"
lines = "C-4 0 100"
[arrangement.a]
bars = 1
hit = ["1 p"]
)";
    writeFile(dir / "samples" / "hit.wav", voice);
    writeFile(dir / "hit.toml", std::vector<uint8_t>(source.begin(), source.end()));
    ASSERT_EQ(songtool("compile hit.toml -o hit.img").exitCode, 0);
    const auto before = std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator());
    const CommandResult result = songtool("decompile hit.img");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "gsm = \"sampler1_slot0.gsm\"")) << result.out;
    EXPECT_EQ(result.err, "warning: the source on stdout refers to 1 sample file(s), which are not written; "
                          "give -o FILE to write them beside the source\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), before);
    EXPECT_EQ(songtool("decompile hit.img -q").err, "");

    // To a file in new folders: the samples beside it, and the pair compiles back.
    ASSERT_EQ(songtool("decompile hit.img -o a/b/hit.toml").exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "a/b/hit_sampler1_slot0.gsm"));
    ASSERT_EQ(songtool("compile a/b/hit.toml -o again.img").exitCode, 0);
    EXPECT_EQ(readFile(dir / "again.img"), readFile(dir / "hit.img"));
}

TEST_F(ToolsConventions, DefaultNamesCarrySongArrangementAndStem) {
    struct Case {
        const char* arguments;
        const char* file;
    };
    const Case cases[] = {
        {"render song.toml -a full --to b2", "song-full-start-b2.wav"},
        {"render song.toml -a short --solo drums --to b2", "song-short-drums-start-b2.wav"},
        {"render song.toml -a full --mute pad,echo --from 0:01.5 --to b3", "song-full-no-pad+echo-0_01.5-b3.wav"},
        {"render full.img --solo 3 --from b8", "full-drum1-b8-end.wav"},   // an image names its slots by kind
        {"render song.toml -a short --float --to b2", "song-short-start-b2-float.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CommandResult result = songtool(c.arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(std::filesystem::exists(dir / c.file));
    }
    // Folders of -o paths are made.
    for (const char* output : {"renders/deep/one.wav", "renders/deep/two.flac"}) {
        const CommandResult result = songtool(std::string("render full.img --to b2 -o ") + output);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(std::filesystem::exists(dir / output));
    }
    // Nothing but the outputs: no temporary files left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "renders/deep"), std::filesystem::directory_iterator()), 2);
}

TEST_F(ToolsConventions, ProgressAndStatusOnlyOnATerminal) {
    // Not a terminal: stderr stays empty.
    CommandResult result = songtool("render full.img --from b4 -o a.wav");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    if (!toolAvailable("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    // A terminal (script gives the command one): progress for every long command, at any
    // --from, and the status line; nothing with -q.
    for (const char* command : {"render full.img --from b4 -o b.wav", "check full.img", "loudness song.toml -a full"}) {
        SCOPED_TRACE(command);
        result = runCommand("script -qec " + shellQuote(kTool + " " + command + " 2>&1 >/dev/null") + " /dev/null", dir.path());
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(contains(result.out, "bar 9 of 9, ")) << result.out;
        result = runCommand("script -qec " + shellQuote(kTool + " -q " + command + " 2>&1 >/dev/null") + " /dev/null", dir.path());
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(ToolsConventions, WhatWasWrittenIsNamedOnATerminal) {
    if (!toolAvailable("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    // One line after the progress, naming the file and its length: 96 ticks of 4,828 frames
    // are 463,488 frames, 10.51 s; 3 ticks 0.33 s; the whole example is 144 ticks, 15.77 s.
    struct Case {
        const char* arguments;
        std::string line;
    };
    const Case cases[] = {
        {"render full.img --from b4 -o c.wav", "wrote c.wav: 0:10.5, bars 4-9 (ticks 48-143, 463488 frames)\r\n"},
        {"render song.toml -a short --from b2.1.2 --to b2.2", "wrote song-short-b2.1.2-b2.2.wav: 0:00.3, bar 2 (ticks 17-19, 14484 frames)\r\n"},
        {"compile song.toml -a full", "wrote song-full.img (" + std::to_string(readFile(dir / "full.img").size()) +
                                          " bytes): 0:15.8, bars 1-9, 144 ticks\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CommandResult result = runCommand("script -qec " + shellQuote(kTool + " " + c.arguments + " 2>&1") + " /dev/null", dir.path());
        ASSERT_EQ(result.exitCode, 0) << result.out;
        const size_t line = result.out.find("wrote ");
        ASSERT_NE(line, std::string::npos) << result.out;
        EXPECT_EQ(result.out.substr(line), c.line);
        // Not a terminal, or -q: nothing.
        EXPECT_EQ(songtool(c.arguments).err, "");
        EXPECT_EQ(runCommand("script -qec " + shellQuote(kTool + " -q " + c.arguments + " 2>&1") + " /dev/null", dir.path()).out, "");
    }
    EXPECT_EQ(readFile(dir / "song-full.img"), readFile(dir / "full.img"));
}

TEST_F(ToolsConventions, GraphDrawsByExtensionAndLeavesNothingElse) {
    if (!toolAvailable("dot")) GTEST_SKIP() << "Graphviz is not installed";
    struct Case {
        const char* output;
        const char* starts;   // the file's first bytes
    };
    for (const Case& c : {Case{"g/graph.svg", "<?xml"}, Case{"g/graph.png", "\x89PNG"}, Case{"g/graph.dot", "digraph song {"}}) {
        SCOPED_TRACE(c.output);
        const CommandResult result = songtool(std::string("graph song.toml -a full -o ") + c.output);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(readText(dir / c.output).rfind(c.starts, 0), 0u);
    }
    EXPECT_TRUE(contains(readText(dir / "g/graph.svg"), ">bass<"));
    // The three files and nothing else: no dot text beside the pictures, no temporary files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "g"), std::filesystem::directory_iterator()), 3);
}

TEST_F(ToolsConventions, AnInterruptedRenderLeavesNoFile) {
    // The compo edit renders for seconds: interrupted once its output has begun, for each kind of writer.
    std::filesystem::create_directory(dir / "out");
    struct Case {
        const char* output;
        std::vector<std::string> options;
    };
    for (const Case& c : {Case{"out/a.wav", {}}, Case{"out/a.flac", {}}, Case{"out/a.wav", {"--float"}}}) {
        SCOPED_TRACE(c.output + (c.options.empty() ? "" : " " + c.options[0]));
        std::vector<std::string> argv = {SONGTOOL_PATH, "render", std::string(SONG_IMAGE_DIR) + "/compo.img", "-o", c.output};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        BackgroundProcess render(argv, dir.path(), environmentWith({}));
        // The temporary file beside the output (".a.wav.XXXXXX") shows that the render is under way.
        bool begun = false;
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !begun && std::chrono::steady_clock::now() < deadline;) {
            begun = std::filesystem::directory_iterator(dir / "out") != std::filesystem::directory_iterator();
            if (!begun) {
                ASSERT_FALSE(render.wait(std::chrono::milliseconds(2)).has_value()) << "ended before its output began";
            }
        }
        ASSERT_TRUE(begun) << "no output begun within a minute";
        render.signal(SIGINT);
        const std::optional<int> status = render.wait(std::chrono::seconds(10));
        ASSERT_TRUE(status.has_value()) << "still rendering 10 s after SIGINT";
        EXPECT_TRUE(exitedWith(*status, 130)) << describeWaitStatus(*status);
        EXPECT_EQ(render.err(), "songtool: " + std::string(c.output) + ": not written: stopped by SIGINT\n");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"), std::filesystem::directory_iterator()), 0);
    }
}

TEST_F(ToolsConventions, ASongOfNoTicksRendersToAHeaderAlone) {
    const std::string source = "bpm = 137\ntpb = 4\n[arrangement.none]\nbars = 0\n";
    writeFile(dir / "none.toml", std::vector<uint8_t>(source.begin(), source.end()));
    ASSERT_EQ(songtool("compile none.toml -o none.img").exitCode, 0);
    // RIFF size 36, PCM, 2 channels, 44,100 Hz, 176,400 bytes a second, 4 a frame, 16 bits, data size 0.
    const std::vector<uint8_t> header = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0,
                                         2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    for (const char* arguments : {"render none.img -o a.wav", "render none.toml", "render none.img -o - > c.wav"}) {
        SCOPED_TRACE(arguments);
        const CommandResult result = songtool(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(readFile(dir / "a.wav"), header);
    EXPECT_EQ(readFile(dir / "none-none.wav"), header);
    EXPECT_EQ(readFile(dir / "c.wav"), header);
    // A range that the command line names is still empty, and still a mistake.
    const CommandResult range = songtool("render none.img --to 0 -o d.wav");
    EXPECT_EQ(range.exitCode, 1);
    EXPECT_EQ(range.err, "songtool: --to 0 (tick 0) is not after the start (tick 0): the range is empty\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "d.wav"));
    // The reports take it too.
    for (const char* command : {"info none.img", "check none.img", "loudness none.img"}) {
        EXPECT_EQ(songtool(command).exitCode, 0) << command;
    }
}

TEST_F(ToolsConventions, ASourceUnderAnotherNameIsToldByItsContent) {
    writeFile(dir / "song.txt", readFile(dir / "song.toml"));
    writeFile(dir / "song", readFile(dir / "song.toml"));
    const std::string hash = sha256Hex(readFile(dir / "full.img"));
    for (const char* input : {"song.txt", "song"}) {
        SCOPED_TRACE(input);
        const CommandResult result = songtool(std::string("--version ") + input + " -a full");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(contains(result.out, "image sha256 " + hash)) << result.out;
    }
    EXPECT_TRUE(contains(songtool("loudness song.txt -a full").out, "a (bars 1-4)"));
    // Neither an image nor text: the error says what a source is.
    writeFile(dir / "noise.bin", {'R', 'I', 'F', 'F', 0, 1, 2, 3, 'W', 'A', 'V', 'E', 0, 0, 0, 0});
    const CommandResult result = songtool("info noise.bin");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "songtool: noise.bin: byte 0: not a song image (the file does not start with \"ZTK\" and a zero byte); "
                          "nor is it a song source, which is TOML text (SONG.toml)\n");
}
