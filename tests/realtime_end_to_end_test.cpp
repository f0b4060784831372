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

#include "app/audio_device.h"
#include "support/files.h"
#include "support/gsm_samples.h"
#include "support/renders.h"
#include "support/song_builder.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// This process's environment with `settings` (NAME=value) in place of any earlier values.
std::vector<std::string> environmentWith(const std::vector<std::string>& settings) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('=') + 1);
        if (name.rfind("SDL_", 0) == 0 || name == "AUDIODEV=") continue;
        result.push_back(text);
    }
    result.insert(result.end(), settings.begin(), settings.end());
    return result;
}

// Runs `program` with standard input from /dev/null and its output into two files.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::filesystem::path& out,
            const std::filesystem::path& err) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, STDIN_FILENO);
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// The child's exit code once it has ended, within `timeout`; -2 after a signal; nullopt
// while it still runs.
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        if (Clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void killAndReap(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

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

// The settings of a fresh terminal: canonical input with echo, signals on.
termios freshTerminal() {
    termios t{};
    t.c_iflag = ICRNL | IXON;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS8 | CREAD;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    t.c_cc[VINTR] = 3;
    t.c_cc[VQUIT] = 28;
    t.c_cc[VERASE] = 127;
    t.c_cc[VKILL] = 21;
    t.c_cc[VEOF] = 4;
    t.c_cc[VSUSP] = 26;
    t.c_cc[VMIN] = 1;
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    return t;
}

// The player in a pseudo-terminal: its output is drained as it comes, keys are typed into it.
class TerminalSession {
public:
    explicit TerminalSession(const std::vector<std::string>& environment) {
        std::vector<char*> envp;
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        termios settings = freshTerminal();
        winsize size{24, 100, 0, 0};
        pid_ = forkpty(&master_, nullptr, &settings, &size);
        if (pid_ == 0) {
            char* argv[] = {const_cast<char*>(PLAYER_COMPO_PATH), nullptr};
            execve(PLAYER_COMPO_PATH, argv, envp.data());
            _exit(127);
        }
        // Our own handle on the terminal, to read its settings after the player has gone.
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    }
    ~TerminalSession() {
        if (pid_ > 0 && !exited_) killAndReap(pid_);
        close(slave_);
        close(master_);
    }

    // Reads what the player printed, for up to `time`.
    void drain(std::chrono::milliseconds time) {
        const auto deadline = Clock::now() + time;
        do {
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, 5) > 0) {
                char buffer[4096];
                const ssize_t n = read(master_, buffer, sizeof buffer);
                if (n > 0) output.append(buffer, static_cast<size_t>(n));
            }
        } while (Clock::now() < deadline);
    }
    bool waitForOutput(const std::string& text, std::chrono::seconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (output.find(text) == std::string::npos && Clock::now() < deadline) drain(std::chrono::milliseconds(20));
        return output.find(text) != std::string::npos;
    }
    void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
    // The exit code once the player has ended within `timeout`, draining its output meanwhile.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            }
            drain(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }
    bool running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }
    termios settings() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }

    std::string output;

private:
    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;
    bool exited_ = false;
};

// Starts the player in a terminal, checks its input mode, types `stopKey` and checks how
// soon it ends and what it leaves behind.
void stopThroughTerminal(const std::string& stopKey, bool arrowFirst) {
    TempDir dir;
    TerminalSession session(environmentWith({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + (dir / "out.raw").string()}));
    ASSERT_TRUE(session.waitForOutput("[00:00]", std::chrono::seconds(30))) << session.output;
    const termios playing = session.settings();
    EXPECT_EQ(playing.c_lflag & (ICANON | ECHO), 0u);

    if (arrowFirst) {
        session.type("\x1b[A");  // the sequence of an arrow key starts with Escape too
        session.drain(std::chrono::milliseconds(400));
        ASSERT_TRUE(session.running()) << "an arrow key stopped playback";
    }
    const auto typed = Clock::now();
    session.type(stopKey);
    const std::optional<int> exitCode = session.waitForExit(std::chrono::seconds(10));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - typed);
    ASSERT_EQ(exitCode, std::optional<int>(0));
    EXPECT_LT(took.count(), 1000);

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
