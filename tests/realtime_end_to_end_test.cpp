// Live playback end to end, headless: SDL's disk audio driver stands in for the sound card,
// a pseudo-terminal for the console.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_device.h"
#include "support/files.h"
#include "support/gsm_samples.h"
#include "support/processes.h"
#include "support/renders.h"
#include "support/song_builder.h"

namespace {

// The first frame that is not silent, or the frame count.
size_t firstSoundFrame(const std::vector<int16_t>& samples) {
    size_t i = 0;
    while (i < samples.size() && samples[i] == 0) ++i;
    return i / 2;
}

// A short song of sampled notes through an echo: nothing in it depends on block boundaries.
SongBuilder liveSong() {
    SongBuilder builder(64);
    std::vector<std::vector<uint8_t>> rows(64, {0, 0, 0, 0, 0});
    const uint8_t notes[] = {0x41, 0x45, 0x48, 0x51, 0x3A, 0x43, 0x46, 0x41};
    for (int k = 0; k < 8; ++k) rows[static_cast<size_t>(4 * k)] = {notes[k], 0, static_cast<uint8_t>(160 + 10 * k), 0, 0};
    const int sampler = builder.addSampler({gsmRecord(0, 23)}, rows, 1);
    const int delay = builder.addMachine(MachineType::Delay, {{150, 150, 120, 130, 43, 57, 0, 0, 100, 90}});
    builder.connect(sampler, 0).connect(sampler, delay, 200).connect(delay, 0, 160);
    return builder;
}

TEST(RealtimeEndToEnd, PlaysTwoSecondsOfSilenceThenTheOfflineRender) {
    TempDir dir;
    const SongBuilder song = liveSong();
    writeFile(dir / "live.img", song.build());
    const std::vector<int16_t> expected = renderOffline(song.description());
    const size_t expectedLead = firstSoundFrame(expected);
    ASSERT_LT(expectedLead * 2, expected.size());

    const auto captured = dir / "captured.raw";
    const pid_t pid = spawn(REALTIME_TEST_PLAYER_PATH, {(dir / "live.img").string()},
                            environmentWith({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + captured.string()}),
                            dir / "out.txt", dir / "err.txt");
    // Two seconds of latency, a little for start-up, then a second and a half of the song.
    const uintmax_t wantedBytes = static_cast<uintmax_t>(kRingFrames + 44100 * 2) * 4;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Only what was captured before the stop counts: the driver writes silence once the ring stops.
    uintmax_t capturedWhilePlaying = 0;
    for (std::error_code missing; Clock::now() < deadline;) {
        const uintmax_t size = std::filesystem::file_size(captured, missing);
        if (!missing) capturedWhilePlaying = size;
        if (!missing && size >= wantedBytes) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGTERM);
    const std::optional<int> exitCode = waitFor(pid, std::chrono::seconds(10));
    if (!exitCode) killAndReap(pid);
    ASSERT_EQ(exitCode, std::optional<int>(0)) << readText(dir / "err.txt");

    std::vector<uint8_t> bytes = readFile(captured);
    bytes.resize(std::min<size_t>(bytes.size(), capturedWhilePlaying));
    std::vector<int16_t> stream(bytes.size() / 2);
    std::memcpy(stream.data(), bytes.data(), stream.size() * 2);
    // Silence while the device starts, the ring's two seconds of silence, then the song.
    const size_t lead = firstSoundFrame(stream) - expectedLead;
    EXPECT_GE(lead, static_cast<size_t>(kRingFrames));
    EXPECT_LE(lead, static_cast<size_t>(kRingFrames + 44100 * 3 / 2));
    const size_t songSamples = std::min(stream.size() - 2 * lead, expected.size());
    ASSERT_GE(songSamples, 44100u * 2) << "less than a second of the song was captured";
    const std::vector<int16_t> heard(stream.begin() + static_cast<std::ptrdiff_t>(2 * lead),
                                     stream.begin() + static_cast<std::ptrdiff_t>(2 * lead + songSamples));
    const std::vector<int16_t> rendered(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(songSamples));
    EXPECT_TRUE(heard == rendered) << "the captured stream differs from the offline render";

    // After the banner, one position line after another, each rewritten in place.
    const std::string out = readText(dir / "out.txt");
    const size_t linesStart = out.rfind('\n') + 1;
    ASSERT_GT(out.size(), linesStart);
    EXPECT_EQ(out.substr(linesStart, 78), "       0 [00:00] *" + std::string(59, '.') + "\r");
    const std::regex line(R"( *(\d+) \[(\d\d):(\d\d)\] ([.*]{60})\r)");
    int lines = 0;
    int latest = 0;
    for (size_t at = linesStart; at < out.size(); at += 78, ++lines) {
        const std::string text = out.substr(at, 78);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << "line " << lines << ": " << text;
        const int ms = std::stoi(m[1]);
        EXPECT_EQ(text.find_first_not_of(' '), 8 - std::to_string(ms).size());
        EXPECT_EQ(std::stoi(m[2]), ms / 60000);
        EXPECT_EQ(std::stoi(m[3]), ms / 1000 % 60);
        EXPECT_EQ(m[4].str().find('*'), static_cast<size_t>(ms / 40 % 60));
        EXPECT_EQ(m[4].str().find('*'), m[4].str().rfind('*'));
        latest = ms;
    }
    EXPECT_GT(lines, 100);
    EXPECT_GT(latest, 500);
}

// Starts the player in a terminal, checks its input mode, types `stopKey` and checks that it
// ends and what it leaves behind.
void stopThroughTerminal(const std::string& stopKey, bool arrowFirst) {
    TempDir dir;
    TerminalSession session(PLAYER_COMPO_PATH, {},
                            environmentWith({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + (dir / "out.raw").string()}));
    ASSERT_TRUE(session.waitForOutput("[00:00]", std::chrono::seconds(30))) << session.output;
    const termios playing = session.settings();
    EXPECT_EQ(playing.c_lflag & (ICANON | ECHO), 0u);

    if (arrowFirst) {
        session.type("\x1b[A");  // the sequence of an arrow key starts with Escape too
        session.drain(std::chrono::milliseconds(400));
        ASSERT_TRUE(session.running()) << "an arrow key stopped playback";
    }
    session.type(stopKey);
    // A guard against a hang, not a measure of the stop: a loaded machine may keep the player
    // from a CPU for a second or more.
    const std::optional<int> exitCode = session.waitForExit(std::chrono::seconds(10));
    ASSERT_EQ(exitCode, std::optional<int>(0)) << "still running 10 s after the key";

    const termios fresh = freshTerminal();
    const termios after = session.settings();
    EXPECT_EQ(after.c_lflag, fresh.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], fresh.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], fresh.c_cc[VTIME]);
}

TEST(RealtimeEndToEnd, EscapeStopsPlaybackAndRestoresTheTerminal) { stopThroughTerminal("\x1b", true); }

TEST(RealtimeEndToEnd, CtrlCStopsPlaybackTheSameWay) { stopThroughTerminal("\x03", false); }

TEST(RealtimeEndToEnd, WithoutASoundDeviceSaysWhyAndExitsWithOne) {
    TempDir dir;
    // ALSA with a device name that exists nowhere: fails the same with or without a card.
    const pid_t pid = spawn(PLAYER_COMPO_PATH, {},
                            environmentWith({"SDL_AUDIODRIVER=alsa", "AUDIODEV=lantern_no_such_device"}),
                            dir / "out.txt", dir / "err.txt");
    const std::optional<int> exitCode = waitFor(pid, std::chrono::seconds(30));
    if (!exitCode) killAndReap(pid);
    EXPECT_EQ(exitCode, std::optional<int>(1));
    const std::string err = readText(dir / "err.txt");
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_EQ(err.rfind("player: cannot open the sound device: ", 0), 0u) << err;
    EXPECT_NE(err.find("-render writes the piece to a WAV file"), std::string::npos) << err;
    EXPECT_EQ(readText(dir / "out.txt").find('\r'), std::string::npos);
}

}  // namespace
