// Programs run in the background for the tests that signal them: with their output in files, or
// in a pseudo-terminal of their own, optionally as the foreground job of a small session (so
// that Ctrl+Z can stop them, as under a shell). Every child starts with the signals' default
// actions, none blocked, and no core dumps.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/processes.h"

// "exit N" or "signal NAME", for messages.
std::string describeWaitStatus(int status);
// True when the status is exit code `code`.
bool exitedWith(int status, int code);
// True when the status is death by `signal`.
bool killedBy(int status, int signal);

// `argv` (argv[0] a path) in `directory`, input from /dev/null, output captured elsewhere.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const std::filesystem::path& directory,
                      const std::vector<std::string>& environment);
    ~BackgroundProcess();  // kills and reaps a process still running
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    void signal(int signal) const;
    // The wait status once the process has ended within `timeout`; nullopt while it runs.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    TempDir captures_;
    std::filesystem::path outPath_, errPath_;
};

// True when `settings` are a fresh terminal's as far as a program in raw mode changes them.
bool isFreshInput(const termios& settings);
// True when `settings` are the raw input of live playback: no canonical input, no echo.
bool isRawInput(const termios& settings);

class JobTerminal {
public:
    // As a job, `argv` runs in a process group of its own in the terminal's foreground, under a
    // session leader that waits for it and ends as it ends (exit code, or the same signal).
    JobTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                    bool asJob = false);
    // Runs `body` in a child of this process instead, which then exits with 0.
    explicit JobTerminal(const std::function<void()>& body);
    ~JobTerminal();
    JobTerminal(const TerminalSession&) = delete;
    JobTerminal& operator=(const JobTerminal&) = delete;

    // Reads what the program printed, for up to `time`.
    void drain(std::chrono::milliseconds time);
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    // Keys typed into the terminal (Ctrl+Z, Ctrl+\ and Ctrl+C signal the foreground job).
    void type(const std::string& keys);
    // Sends a signal to the program (as a job: to its process group).
    void signal(int signal);
    // The wait status once the program has ended within `timeout`, draining its output meanwhile.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // True once `condition` holds of the terminal's settings, within `timeout`.
    template <class Condition>
    bool waitForSettings(Condition condition, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition(settings()) && std::chrono::steady_clock::now() < deadline) drain(std::chrono::milliseconds(5));
        return condition(settings());
    }
    termios settings() const;
    // The state letter of the program in /proc (R, S, T for stopped, ...); '?' when gone.
    char state();

    std::string output;

private:
    pid_t programPid();

    pid_t pid_ = -1;      // the child of the test: the program, or the session leader
    pid_t program_ = -1;  // the program, once known
    int master_ = -1;
    int slave_ = -1;
    bool asJob_ = false;
    bool exited_ = false;
};
