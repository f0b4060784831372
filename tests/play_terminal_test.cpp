// songtool play end to end in a pseudo-terminal, with SDL's disk driver for a sound card: the
// keys, --loop, --watch with a broken and a mended save, and the end of the song.
#include <gtest/gtest.h>

#include <chrono>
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
    ASSERT_TRUE(session.waitForOutput("m/s+digit mute/solo", std::chrono::seconds(30))) << session.output;
    ASSERT_TRUE(session.waitForOutput("0 lead", std::chrono::seconds(5))) << session.output;
    EXPECT_EQ(session.settings().c_lflag & (ICANON | ECHO), 0u);

    // The loop: bar 2 over and over, never bar 3.
    ASSERT_TRUE(session.waitForOutput("[loop 2-2]", std::chrono::seconds(10))) << session.output;
    session.drain(std::chrono::milliseconds(4500));
    EXPECT_NE(session.output.find("bar    2."), std::string::npos);
    EXPECT_EQ(session.output.find("bar    3."), std::string::npos) << session.output;

    // Mute and solo the lead, pause and go on, then the loop off: on to bar 3.
    session.type("m0");
    ASSERT_TRUE(session.waitForOutput("  -lead", std::chrono::seconds(5))) << session.output;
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

TEST(PlayTerminal, QuitsOnQAndRestoresTheTerminal) {
    TempDir dir;
    save(dir / "song.toml", song("C-4"));
    TerminalSession session(SONGTOOL_PATH, {"play", "song.toml", "--from", "b2"},
                            environmentWith({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + (dir / "out.raw").string()}),
                            dir.path());
    ASSERT_TRUE(session.waitForOutput("bar    2.", std::chrono::seconds(30))) << session.output;
    session.type("q");
    const auto typed = Clock::now();
    ASSERT_EQ(session.waitForExit(std::chrono::seconds(10)), std::optional<int>(0)) << session.output;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - typed).count(), 1000);
    EXPECT_EQ(session.settings().c_lflag, freshTerminal().c_lflag);
}
