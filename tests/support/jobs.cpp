/*
 * Starts the programs under test as child processes and watches them. BackgroundProcess runs one
 * with stdin from /dev/null and its output in files under its captures directory. JobTerminal runs
 * one on a pseudo-terminal: either directly, as a foreground job under its own session leader, or
 * as a function body. Every child first resets its signal dispositions, signal mask and core-size
 * limit. waitWithin polls waitpid without blocking, so JobTerminal keeps reading the terminal
 * while it waits. The destructors kill and reap any child not seen to end.
 */
#include "support/jobs.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "support/files.h"


namespace {


// A null-terminated pointer array into `strings`, in the form execve takes. The strings must
// outlive it, since only their buffers are borrowed.
struct CStrings {
    explicit CStrings(const std::vector<std::string>& strings) {
        for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
        pointers.push_back(nullptr);
    }
    std::vector<char*> pointers;
};

// A child starts as from a fresh interactive shell, whatever this process ignores or blocks, and
// dumps no core.
void freshChild() {
    // Some signals, such as SIGKILL and SIGSTOP, cannot be reset, and signal() simply fails for
    // them.
    for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives exec, so it is emptied here rather than inherited from the test.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
}

// The status of `pid` once it has ended within `timeout`, else nullopt.
std::optional<int> waitWithin(pid_t pid, std::chrono::milliseconds timeout, const std::function<void()>& meanwhile) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child runs. The deadline is checked only after a poll, so a
        // child that has already ended is reported even with a zero timeout.
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        if (Clock::now() > deadline) return std::nullopt;
        meanwhile();
    }
}

void killAndReapChild(pid_t pid) {
    // The blocking waitpid reaps the killed child, so no zombie is left.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The session leader of a job: puts `argv` into the terminal's foreground as a process group of
// its own, waits for it to end and ends the same way. Being the program's parent in the same
// session, it keeps the program's group from being orphaned, so that Ctrl+Z can stop it.
[[noreturn]] void runAsJob(const CStrings& argv, const CStrings& envp) {
    const pid_t program = fork();
    if (program == 0) {
        ::signal(SIGTTOU, SIG_IGN);  // taking the foreground from the background
        // The program leads a new process group. tcsetpgrp from a group that is not yet in the
        // foreground raises SIGTTOU, which is ignored for that one call.
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpid());
        ::signal(SIGTTOU, SIG_DFL);
        // execve does no PATH search, so argv[0] must be a path. Exit code 127 reports that exec
        // failed.
        execve(argv.pointers[0], argv.pointers.data(), envp.pointers.data());
        _exit(127);
    }
    int status = 0;
    // The wait is retried when a signal interrupts it.
    while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    // The leader re-raises the program's terminating signal at itself with the default action, so
    // its own parent sees the same signal.
    if (WIFSIGNALED(status)) {
        ::signal(WTERMSIG(status), SIG_DFL);
        kill(getpid(), WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
}

}  // namespace

std::string describeWaitStatus(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    // sigabbrev_np gives the name without its prefix, e.g. "signal INT".
    if (WIFSIGNALED(status)) return std::string("signal ") + sigabbrev_np(WTERMSIG(status));
    return "status " + std::to_string(status);
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

bool killedBy(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::filesystem::path& directory,
                                     const std::vector<std::string>& environment)
    : outPath_(captures_ / "out"), errPath_(captures_ / "err") {
    const CStrings args(argv), envp(environment);
    pid_ = fork();
    if (pid_ == 0) {
        freshChild();
        // A failed chdir exits with the same code as a failed exec.
        if (chdir(directory.c_str()) != 0) _exit(127);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execve(args.pointers[0], args.pointers.data(), envp.pointers.data());
        _exit(127);
    }
}

BackgroundProcess::~BackgroundProcess() {
    // pid_ is -1 when fork failed. A child already reaped through wait is not killed again.
    if (pid_ > 0 && !ended_) killAndReapChild(pid_);
}

// A positive pid signals only the program, not a process group.
void BackgroundProcess::signal(int signal) const { kill(pid_, signal); }

std::optional<int> BackgroundProcess::wait(std::chrono::milliseconds timeout) {
    const auto status = waitWithin(pid_, timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    if (status) ended_ = true;
    return status;
}

std::string BackgroundProcess::out() const { return readText(outPath_); }
std::string BackgroundProcess::err() const { return readText(errPath_); }

bool isFreshInput(const termios& settings) {
    // Only the local flags and the VMIN and VTIME entries are compared with freshTerminal.
    const termios fresh = freshTerminal();
    return settings.c_lflag == fresh.c_lflag && settings.c_cc[VMIN] == fresh.c_cc[VMIN] &&
           settings.c_cc[VTIME] == fresh.c_cc[VTIME];
}

// Raw here means both canonical mode and echo are off; other flags are ignored.
bool isRawInput(const termios& settings) { return (settings.c_lflag & (ICANON | ECHO)) == 0; }

JobTerminal::JobTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                 bool asJob)
    : asJob_(asJob) {
    const CStrings args(argv), envp(environment);
    termios settings = freshTerminal();
    // The terminal is 24 rows by 100 columns.
    winsize size{24, 100, 0, 0};
    pid_ = forkpty(&master_, nullptr, &settings, &size);
    if (pid_ == 0) {
        freshChild();
        // runAsJob never returns, so the execve below runs only for a program started without a
        // job.
        if (asJob) runAsJob(args, envp);
        execve(args.pointers[0], args.pointers.data(), envp.pointers.data());
        _exit(127);
    }
    // A job's program pid is found later by programPid, once the job has taken the terminal's
    // foreground.
    if (!asJob) program_ = pid_;
    // Our own handle on the terminal, to read its settings after the program has gone.
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
}

JobTerminal::JobTerminal(const std::function<void()>& body) {
    termios settings = freshTerminal();
    winsize size{24, 100, 0, 0};
    pid_ = forkpty(&master_, nullptr, &settings, &size);
    if (pid_ == 0) {
        freshChild();
        body();
        _exit(0);
    }
    program_ = pid_;
    // The constructor's own handle on the terminal lets settings() read it after the child has
    // gone.
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
}

JobTerminal::~JobTerminal() {
    if (pid_ > 0 && !exited_) {
        // A job's program runs in a separate process from the session leader, so it is killed
        // first. Then the leader is killed and reaped.
        if (program_ > 0 && program_ != pid_) kill(program_, SIGKILL);
        killAndReapChild(pid_);
    }
    close(slave_);
    close(master_);
}

// It tries up to 2000 times with a 1 ms drain each, about two seconds. A pid that was never found
// stays negative.
pid_t JobTerminal::programPid() {
    // A job's process group leads the terminal's foreground once the job has taken it.
    for (int tries = 0; program_ < 0 && tries < 2000; ++tries) {
        // The foreground group equals pid_, the session leader's group, until the program's
        // setpgid and tcsetpgrp take effect.
        const pid_t foreground = tcgetpgrp(master_);
        if (foreground > 0 && foreground != pid_) program_ = foreground;
        else drain(std::chrono::milliseconds(1));
    }
    return program_;
}

void JobTerminal::drain(std::chrono::milliseconds time) {
    const auto deadline = Clock::now() + time;
    do {
        pollfd fd{master_, POLLIN, 0};
        // Each poll waits at most 1 ms. The do-while reads at least once, even for a zero time.
        if (poll(&fd, 1, 1) > 0) {
            char buffer[4096];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) output.append(buffer, static_cast<size_t>(n));
        }
    } while (Clock::now() < deadline);
}

bool JobTerminal::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (output.find(text) == std::string::npos && Clock::now() < deadline) drain(std::chrono::milliseconds(5));
    // The search is repeated so that text arriving in the last drain still counts.
    return output.find(text) != std::string::npos;
}

void JobTerminal::type(const std::string& keys) {
    // Bytes written to the master side arrive as the program's terminal input.
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) std::perror("typing");
}

void JobTerminal::signal(int signal) {
    const pid_t program = programPid();
    // For a job, the negative pid signals the whole process group, as a terminal's Ctrl+C or
    // Ctrl+Z would.
    if (program > 0) kill(asJob_ ? -program : program, signal);
}

std::optional<int> JobTerminal::waitForExit(std::chrono::milliseconds timeout) {
    // Draining while waiting keeps the program from blocking on a full terminal buffer.
    const auto status = waitWithin(pid_, timeout, [this] { drain(std::chrono::milliseconds(2)); });
    if (status) exited_ = true;
    return status;
}

termios JobTerminal::settings() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
}

char JobTerminal::state() {
    std::ifstream stat("/proc/" + std::to_string(programPid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself contain ')', so the last one is used. The state
    // letter sits two characters after it: "1234 (player) S ..." gives 'S', and an unreadable file
    // gives '?'.
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}
