// Signals to live playback in a pseudo-terminal, with SIGCONT and SDL's disk driver standing in
// for the shell and the sound card: a stop is never lost, whenever it comes, and the terminal
// gets its settings back on every way out.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/signals.h"
#include "support/jobs.h"

namespace {

using namespace std::chrono_literals;

// True when the process ended the way `signal` ends it. In a build with AddressSanitizer its
// handler of the fault signals, to which ours hands them on, reports and ends the process its way.
bool endedBy(int status, int signal) {
#if defined(__SANITIZE_ADDRESS__)
    if (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE) return !exitedWith(status, 0);
#endif
    return killedBy(status, signal);
}

// SDL's disk driver in place of a sound card, writing to nowhere: what is played does not matter
// here, and a busy disk must not hold up the driver's thread.
std::vector<std::string> diskAudio() { return environmentWith({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/dev/null"}); }

// How long a stopped program may take to end before the test calls it a hang. A stop takes
// milliseconds, but on a loaded machine a process that has just started, or its audio thread,
// can wait over a second for a CPU with the signal already pending: the limit catches a signal
// that is lost or blocked, not a slow scheduler.
constexpr auto kHangGuard = 10s;

TEST(LiveSignals, AStopSignalAtAnyPointOfStartUpEndsPlayback) {
    struct Program {
        const char* name;
        std::vector<std::string> argv;
    };
    // songtool seeks to bar 134 before it plays: 30 s or so of silent rendering.
    const Program programs[] = {
        {"player", {PLAYER_COMPO_PATH}},
        {"songtool play --from", {SONGTOOL_PATH, "play", SONG_IMAGE_DIR "/compo.img", "--from", "b134"}},
    };
    // From before the handlers exist, through the sound device's opening and the engine's
    // start (or the seek), to the first moments of playback.
    const int pointsMs[] = {0, 10, 30, 80, 200};
    for (const Program& program : programs) {
        for (int signal : {SIGTERM, SIGINT}) {
            for (int pointMs : pointsMs) {
                SCOPED_TRACE(std::string(program.name) + ", " + sigabbrev_np(signal) + " at " + std::to_string(pointMs) + " ms");
                JobTerminal session(program.argv, diskAudio());
                session.drain(std::chrono::milliseconds(pointMs));
                session.signal(signal);
                const std::optional<int> status = session.waitForExit(kHangGuard);
                ASSERT_TRUE(status.has_value())
                    << "still running " << kHangGuard.count() << " s after the signal, in state " << session.state() << " ("
                    << (session.output.find("[00:00]") == std::string::npos ? "before" : "after")
                    << " the first position line)";
                // Exit code 0 as for any stop; killed by the signal itself only when it came
                // before the program could install its handlers.
                EXPECT_TRUE(exitedWith(*status, 0) || killedBy(*status, signal)) << describeWaitStatus(*status);
                EXPECT_TRUE(isFreshInput(session.settings()));
            }
        }
    }
}

TEST(LiveSignals, SignalsThatEndThePlayerGiveTheTerminalBackFirst) {
    struct Case {
        int signal;
        const char* key;  // typed into the terminal instead of sent, when set
    };
    const Case cases[] = {{SIGHUP, nullptr}, {SIGQUIT, "\x1c"}, {SIGABRT, nullptr}, {SIGSEGV, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(sigabbrev_np(c.signal));
        JobTerminal session({PLAYER_COMPO_PATH}, diskAudio());
        ASSERT_TRUE(session.waitForOutput("[00:00]", 30s)) << session.output;
        ASSERT_TRUE(isRawInput(session.settings()));
        if (c.key != nullptr) {
            session.type(c.key);
        } else {
            session.signal(c.signal);
        }
        const std::optional<int> status = session.waitForExit(5s);
        ASSERT_TRUE(status.has_value());
        // The signal still ends the process the way it would have without the handler.
        EXPECT_TRUE(endedBy(*status, c.signal)) << describeWaitStatus(*status);
        EXPECT_TRUE(isFreshInput(session.settings()));
    }
}

// The console in the raw mode of playback, as StopKeys leaves it, then a crash.
void crashInRawMode(void (*crash)()) {
    installLiveSignals();
    termios saved{};
    tcgetattr(STDIN_FILENO, &saved);
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    holdTerminal(saved, raw);
    crash();
}

TEST(LiveSignals, ACrashGivesTheTerminalBackAndStillCrashes) {
    struct Case {
        const char* name;
        void (*crash)();
        int signal;
    };
    const Case cases[] = {
        {"bad write",
         [] {
             volatile uintptr_t nowhere = 64;
             *reinterpret_cast<volatile int*>(nowhere) = 1;
         },
         SIGSEGV},
        {"abort", [] { std::abort(); }, SIGABRT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobTerminal session([&c] { crashInRawMode(c.crash); });
        const std::optional<int> status = session.waitForExit(5s);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(endedBy(*status, c.signal)) << describeWaitStatus(*status);
        EXPECT_TRUE(isFreshInput(session.settings()));
    }
}

TEST(LiveSignals, AHangupIgnoredAtStartStaysIgnored) {
    JobTerminal session({"/bin/sh", "-c", "trap '' HUP; exec \"$0\"", PLAYER_COMPO_PATH}, diskAudio());
    ASSERT_TRUE(session.waitForOutput("[00:00]", 30s)) << session.output;
    session.signal(SIGHUP);
    EXPECT_FALSE(session.waitForExit(300ms).has_value()) << "a hangup under nohup ended playback";
    session.signal(SIGTERM);
    const std::optional<int> status = session.waitForExit(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(exitedWith(*status, 0)) << describeWaitStatus(*status);
    EXPECT_TRUE(isFreshInput(session.settings()));
}

// The positions the display line showed in output[from, to), in order.
std::vector<int> positions(const std::string& output, size_t from, size_t to) {
    static const std::regex line(R"( *(\d+) \[\d\d:\d\d\] [.*]{60}\r)");
    std::vector<int> found;
    const std::string part = output.substr(from, to - from);
    for (std::sregex_iterator it(part.begin(), part.end(), line), end; it != end; ++it) found.push_back(std::stoi((*it)[1]));
    return found;
}

TEST(LiveSignals, CtrlZGivesTheShellItsTerminalAndFgGoesOnWhereItStopped) {
    JobTerminal session({PLAYER_COMPO_PATH}, diskAudio(), true);
    // Past the ring's two seconds of silence, so that the display counts.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        session.drain(20ms);
        const std::vector<int> shown = positions(session.output, 0, session.output.size());
        if (!shown.empty() && shown.back() >= 300) break;
    }
    ASSERT_TRUE(isRawInput(session.settings()));

    session.type("\x1a");
    ASSERT_TRUE(session.waitForSettings(isFreshInput, 2s)) << "the terminal stayed raw after Ctrl+Z";
    const auto stopDeadline = std::chrono::steady_clock::now() + 2s;
    while (session.state() != 'T' && std::chrono::steady_clock::now() < stopDeadline) session.drain(5ms);
    ASSERT_EQ(session.state(), 'T');
    session.drain(1500ms);
    const size_t stoppedAt = session.output.size();
    const std::vector<int> before = positions(session.output, 0, stoppedAt);
    ASSERT_FALSE(before.empty());

    session.signal(SIGCONT);  // fg: the job is in the terminal's foreground already
    ASSERT_TRUE(session.waitForSettings(isRawInput, 2s)) << "not raw again after fg";
    session.drain(400ms);
    // The 1.5 s spent stopped do not count: the display goes on from where it was.
    const std::vector<int> after = positions(session.output, stoppedAt, session.output.size());
    ASSERT_FALSE(after.empty());
    EXPECT_GE(*std::min_element(after.begin(), after.end()), before.back());
    EXPECT_LT(*std::max_element(after.begin(), after.end()), before.back() + 1000)
        << "the display jumped by the time spent stopped";

    session.type("\x1b");
    const std::optional<int> status = session.waitForExit(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(exitedWith(*status, 0)) << describeWaitStatus(*status);
    EXPECT_TRUE(isFreshInput(session.settings()));
}

}  // namespace
