// Both players end to end in render mode: console output, WAV header and sizes, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/files.h"

namespace {

struct Build {
    const char* player;
    const char* image;
    const char* titleLine;
    const char* outputName;
    uint32_t dataBytes;
};

const Build kCompo = {PLAYER_COMPO_PATH, SONG_IMAGE_DIR "/compo.img", " \"The Lantern Turns\" (compo edit)\n",
                      "tolvek_-_the_lantern_turns_(compo_edit).wav", 41404928u};
const Build kFull = {PLAYER_FULL_PATH, SONG_IMAGE_DIR "/full.img", " \"The Lantern Turns\"\n",
                     "tolvek_-_the_lantern_turns.wav", 54382592u};

uint32_t u32At(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

uint16_t u16At(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::string expectedConsole(const Build& build) {
    std::string bar = " Rendering RAW [" + std::string(60, '.') + "]\r Rendering RAW [" + std::string(59, '*');
    return std::string("\n") + build.titleLine + " by Tolvek / Halvorine\n Emberfest 2011\n\n Output file is to \"" +
           build.outputName + "\"\n\n" + bar;
}

void checkWav(const std::vector<uint8_t>& wav, uint32_t dataBytes) {
    ASSERT_EQ(wav.size(), 44u + dataBytes);
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(u32At(wav, 4), dataBytes + 36);
    EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(u32At(wav, 16), 16u);
    EXPECT_EQ(u16At(wav, 20), 1);
    EXPECT_EQ(u16At(wav, 22), 2);
    EXPECT_EQ(u32At(wav, 24), 44100u);
    EXPECT_EQ(u32At(wav, 28), 176400u);
    EXPECT_EQ(u16At(wav, 32), 4);
    EXPECT_EQ(u16At(wav, 34), 16);
    EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0);
    EXPECT_EQ(u32At(wav, 40), dataBytes);
}

// The SHA-256 of the images and renders of the piece, by file name, from the fixture file.
std::map<std::string, std::string> pieceHashes() {
    std::map<std::string, std::string> hashes;
    std::ifstream file(TEST_SOURCE_DIR "/fixtures/piece.sha256");
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string hash, name;
        words >> hash >> name;
        hashes[name] = hash;
    }
    return hashes;
}

std::string sha256Of(const std::filesystem::path& path) {
    const CommandResult result = runCommand("sha256sum " + shellQuote(path.string()), path.parent_path());
    return result.out.substr(0, result.out.find(' '));
}

}  // namespace

TEST(PlayerRender, BothBuildsRenderTheirPieceWithBannerBarAndPatchedHeader) {
    const std::map<std::string, std::string> hashes = pieceHashes();
    for (const Build* build : {&kCompo, &kFull}) {
        TempDir dir;
        // An older file of the same name is truncated and overwritten.
        writeFile(dir / build->outputName, std::vector<uint8_t>(100 + build->dataBytes, 0xEE));
        const CommandResult result = runCommand(shellQuote(build->player) + " -render", dir.path());
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, expectedConsole(*build));
        EXPECT_EQ(result.err, "");
        checkWav(readFile(dir / build->outputName), build->dataBytes);

        // Image and render are the same bytes on every run: a change of the song or the engine
        // shows here and goes with a new fixture in the same commit.
        const std::filesystem::path image = build->image;
        EXPECT_EQ(sha256Of(image), hashes.at(image.filename().string())) << image;
        EXPECT_EQ(sha256Of(dir / build->outputName), hashes.at(build->outputName)) << build->outputName;

        // songtool renders the same image file to the same bytes.
        if (build == &kCompo) {
            const CommandResult tool = runCommand(shellQuote(SONGTOOL_PATH) + " render " + shellQuote(build->image) + " -o tool.wav", dir.path());
            EXPECT_EQ(tool.exitCode, 0) << tool.err;
            EXPECT_TRUE(readFile(dir / "tool.wav") == readFile(dir / build->outputName));
            // Another reader finds the length (scripts/install-deps.sh installs sox).
            ASSERT_TRUE(toolAvailable("soxi")) << "soxi is not installed: scripts/install-deps.sh installs sox";
            EXPECT_EQ(runCommand("soxi -s tool.wav", dir.path()).out, std::to_string(build->dataBytes / 4) + "\n");
        }
    }
}

TEST(PlayerRender, RenderWordAnywhereInTheCommandLineCaseSensitive) {
    TempDir dir;
    // A copy whose own name carries the word renders with no arguments at all: it names the
    // output and draws the progress bar, which comes once the output is open.
    std::filesystem::copy_file(kCompo.player, dir / "player-rendering");
    CommandResult result = runCommand("timeout 2 ./player-rendering", dir.path());
    EXPECT_NE(result.out.find(" Output file is to"), std::string::npos);
    EXPECT_NE(result.out.find(" Rendering RAW ["), std::string::npos);
    // Stopped long before the end: nothing appears under the output's name.
    EXPECT_FALSE(std::filesystem::exists(dir / kCompo.outputName));

    // Inside a longer argument it counts; in capitals or without the hyphen it does not, and
    // no output is begun at all.
    result = runCommand("timeout 2 ./player-rendering x--render-please", dir.path());
    EXPECT_NE(result.out.find(" Output file is to"), std::string::npos);
    for (const char* args : {"-RENDER", "render", "+render"}) {
        TempDir elsewhere;
        result = runCommand("SDL_AUDIODRIVER=none timeout 2 " + shellQuote(kCompo.player) + " " + args, elsewhere.path());
        EXPECT_EQ(result.out.find(" Output file is to"), std::string::npos) << args;
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path())) << args;
    }
}

TEST(PlayerRender, UnwritableOutputIsReportedWithExitCode1) {
    TempDir dir;
    std::filesystem::create_directory(dir / kCompo.outputName);  // the name is taken by a directory
    const CommandResult result = runCommand(shellQuote(kCompo.player) + " -render", dir.path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(kCompo.outputName), std::string::npos) << result.err;
}
