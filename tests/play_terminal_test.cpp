// songtool play end to end in a pseudo-terminal, with SDL's disk driver for a sound card: the
// keys, --loop, --watch with a broken and a mended save, and the end of the song.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/processes.h"

namespace {

// Four bars of a monsta through an echo; `note` is the pitch of the melody's first note.
std::string song(const std::string& note) {
    return R"(bpm = 137
tpb = 4

[[machine]]
name = "lead"
kind = "qrb_monsta"
params = { unisonVoices = 2, osc1Waveform = 2, osc1Level = 200, ampSustain = 200, ampRelease = 10 }

[[machine]]
name = "echo"
kind = "qrb_delay"
params = { dryLeft = 200, dryRight = 200, echoLeft = 100, echoRight = 100, delayLeft = 30, delayRight = 40 }

[graph]
connections = ["lead -> echo", "echo -> Master"]

[patterns.tune]
columns = "note"
lines = '''
)" + note + R"(
...
E-4
...
G-4
...
off
...
'''

[arrangement.main]
bars = 4
lead = ["1 tune x8"]
)";
}

void save(const std::filesystem::path& path, const std::string& text) {
    // As many editors do: a new file renamed over the old one.
    const std::filesystem::path fresh = path.string() + ".new";
    std::ofstream(fresh) << text;
    std::filesystem::rename(fresh, path);
}

}  // namespace

TEST(PlayTerminal, KeysLoopWatchAndTheEndOfTheSong) {
    TempDir dir;
    save(dir / "song.toml", song("C-4"));
    TerminalSession session(SONGTOOL_PATH, {"play", "song.toml", "--watch", "--loop", "b2:b3"},
                            environmentWith({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + (dir / "out.raw").string()}),
                            dir.path());
    ASSERT_TRUE(session.waitForOutput("m/s + digit or name (Tab) mute/solo", std::chrono::seconds(30))) << session.output;
    ASSERT_TRUE(session.waitForOutput("0 lead", std::chrono::seconds(5))) << session.output;
    EXPECT_EQ(session.settings().c_lflag & (ICANON | ECHO), 0u);

    // The loop: bar 2 over and over, never bar 3.
    ASSERT_TRUE(session.waitForOutput("[loop 2-2]", std::chrono::seconds(10))) << session.output;
    session.drain(std::chrono::milliseconds(4500));
    EXPECT_NE(session.output.find("bar    2."), std::string::npos);
    EXPECT_EQ(session.output.find("bar    3."), std::string::npos) << session.output;

    // Mute the lead by its digit and the echo by its name, and a name that is not there; then
    // unmute both, pause and go on, then the loop off: on to bar 3.
    session.type("m0");
    ASSERT_TRUE(session.waitForOutput("  -lead", std::chrono::seconds(5))) << session.output;
    session.type("mec\t\r");
    ASSERT_TRUE(session.waitForOutput("  -lead  -echo", std::chrono::seconds(5))) << session.output;
    session.type("mx\r");
    ASSERT_TRUE(session.waitForOutput("mute x: no machine \"x\"", std::chrono::seconds(5))) << session.output;
    session.type("mecho\r");
    session.type("m0 ");
    ASSERT_TRUE(session.waitForOutput("[paused]", std::chrono::seconds(5))) << session.output;
    session.output.clear();
    session.type(" l");
    ASSERT_TRUE(session.waitForOutput("bar    3.", std::chrono::seconds(10))) << session.output;

    // A save that does not compile: the error on a line of its own, and playback goes on.
    save(dir / "song.toml", song("Q-9"));
    ASSERT_TRUE(session.waitForOutput("song.toml:", std::chrono::seconds(10))) << session.output;
    EXPECT_TRUE(session.running());
    save(dir / "song.toml", song("A-4"));
    ASSERT_TRUE(session.waitForOutput("reloaded song.toml", std::chrono::seconds(10))) << session.output;

    // Home, then the song ends by itself once its last tick has been heard.
    session.type("\x1b[H");
    ASSERT_TRUE(session.waitForOutput("bar    1.", std::chrono::seconds(5))) << session.output;
    const std::optional<int> exitCode = session.waitForExit(std::chrono::seconds(20));
    ASSERT_EQ(exitCode, std::optional<int>(0)) << session.output;
    EXPECT_EQ(session.settings().c_lflag, freshTerminal().c_lflag);
}

// The first frame that is not silent, or the frame count.
size_t firstSoundFrame(const std::vector<int16_t>& samples) {
    size_t i = 0;
    while (i < samples.size() && samples[i] == 0) ++i;
    return i / 2;
}

TEST(PlayTerminal, PlaysWhatRenderWritesAndQuitsOnQ) {
    TempDir dir;
    save(dir / "song.toml", song("C-4"));
    const std::filesystem::path capture = dir / "out.raw";
    TerminalSession session(SONGTOOL_PATH, {"play", "song.toml", "--from", "b2"},
                            environmentWith({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + capture.string()}), dir.path());
    // A bar heard, and more in the ring.
    ASSERT_TRUE(session.waitForOutput("bar    3.", std::chrono::seconds(30))) << session.output;
    session.type("q");
    // A guard against a hang, not a measure: a loaded machine may keep the process waiting a while.
    ASSERT_EQ(session.waitForExit(std::chrono::seconds(10)), std::optional<int>(0)) << session.output;
    EXPECT_EQ(session.settings().c_lflag, freshTerminal().c_lflag);

    // What the sound device took is the render of the same stretch, sample for sample, after the
    // silence of the device's start; the stop cuts it short.
    const CommandResult render = runCommand(shellQuote(SONGTOOL_PATH) + " render song.toml --from b2 -o - > ref.wav", dir.path());
    ASSERT_EQ(render.exitCode, 0) << render.err;
    const std::vector<uint8_t> wav = readFile(dir / "ref.wav");
    ASSERT_GT(wav.size(), 44u);
    std::vector<int16_t> expected((wav.size() - 44) / 2), heard(readFile(capture).size() / 2);
    std::memcpy(expected.data(), wav.data() + 44, expected.size() * 2);
    std::memcpy(heard.data(), readFile(capture).data(), heard.size() * 2);
    const size_t expectedLead = firstSoundFrame(expected), heardLead = firstSoundFrame(heard);
    ASSERT_LT(expectedLead, expected.size() / 2);
    ASSERT_GE(heardLead, expectedLead) << "nothing was heard";
    const size_t start = 2 * (heardLead - expectedLead);
    size_t end = heard.size();
    while (end > start && heard[end - 1] == 0) --end;   // the silence after the stop
    const size_t compared = std::min(end - start, expected.size());
    ASSERT_GE(compared, 2u * 16 * 4828) << "less than a bar was heard";
    EXPECT_TRUE(std::equal(heard.begin() + static_cast<std::ptrdiff_t>(start),
                           heard.begin() + static_cast<std::ptrdiff_t>(start + compared), expected.begin()))
        << "what play sent to the device differs from the render";
}
