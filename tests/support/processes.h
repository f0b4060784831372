// Child processes for the end-to-end tests: spawned with their output in files, or run in a
// pseudo-terminal that the test types into.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

// The strings as an argv or envp array: `first` (if any), the strings, a null pointer.
std::vector<char*> pointersTo(const std::vector<std::string>& strings, const std::string* first = nullptr);

// This process's environment with `settings` (NAME=value) in place of any earlier values (and
// without the SDL_ and AUDIODEV settings of the caller).
std::vector<std::string> environmentWith(const std::vector<std::string>& settings);

// Runs `program` with standard input from /dev/null and its output into two files.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::filesystem::path& out,
            const std::filesystem::path& err);

// The child's exit code once it has ended, within `timeout`; -2 after a signal; nullopt
// while it still runs.
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds timeout);

void killAndReap(pid_t pid);

// The settings of a fresh terminal: canonical input with echo, signals on.
termios freshTerminal();

// A program in a pseudo-terminal: its output is drained as it comes, keys are typed into it.
class TerminalSession {
public:
    TerminalSession(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment, const std::filesystem::path& directory = {}) {
        std::vector<char*> argv = pointersTo(arguments, &program);
        std::vector<char*> envp = pointersTo(environment);
        termios settings = freshTerminal();
        winsize size{24, 100, 0, 0};
        pid_ = forkpty(&master_, nullptr, &settings, &size);
        if (pid_ == 0) {
            if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
            execve(program.c_str(), argv.data(), envp.data());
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

