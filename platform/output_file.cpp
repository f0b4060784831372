// Temporary file, flush, sync, rename: a crash, a signal or a full disk never leaves a file that
// looks complete but is not.
#include "platform/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// The path a signal handler removes, and the target's for its message: written before the file
// exists, cleared after it is gone or in place.
char pendingPath[PATH_MAX + 1];
char pendingTarget[PATH_MAX + 1];
volatile sig_atomic_t pendingSet = 0;

void copyPath(char (&to)[PATH_MAX + 1], const std::string& path) {
    const size_t n = std::min(path.size(), sizeof to - 1);
    std::memcpy(to, path.data(), n);
    to[n] = '\0';
}

void setPending(const std::string& path, const std::string& target) {
    pendingSet = 0;
    copyPath(pendingPath, path);
    copyPath(pendingTarget, target);
    pendingSet = 1;
}

void clearPending() { pendingSet = 0; }

// The permissions a plain fopen would give: 0666 less the umask.
mode_t defaultFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void removePendingOutput() {
    if (pendingSet) unlink(pendingPath);
}

const char* pendingOutputTarget() { return pendingSet ? pendingTarget : nullptr; }

OutputFile::~OutputFile() { discard(); }

bool OutputFile::fail(const char* what) {
    const int reason = errno;
    error_ = path_ + ": " + what + ": " + std::strerror(reason);
    return false;
}

int OutputFile::descriptor() const { return stream_ != nullptr ? fileno(stream_) : -1; }

bool OutputFile::open(const std::string& path) {
    discard();
    path_ = path;
    error_.clear();
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat target {};
    if (stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
        errno = EISDIR;
        return fail("cannot create");
    }
    temporaryPath_ = folder + "." + name + ".XXXXXX";
    std::vector<char> pattern(temporaryPath_.begin(), temporaryPath_.end());
    pattern.push_back('\0');
    // No signal may come between the file's creation and the handler knowing its name.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    const int fd = mkstemp(pattern.data());
    const int reason = errno;
    if (fd >= 0) setPending(pattern.data(), path);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
        temporaryPath_.clear();
        errno = reason;
        return fail("cannot create");
    }
    temporaryPath_.assign(pattern.data());
    fchmod(fd, defaultFileMode());
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        const int reason = errno;
        close(fd);
        discard();
        errno = reason;
        return fail("cannot create");
    }
    return true;
}

bool OutputFile::commit() {
    if (stream_ == nullptr) return fail("cannot write");
    std::FILE* stream = stream_;
    stream_ = nullptr;
    const bool flushed = std::fflush(stream) == 0 && fsync(fileno(stream)) == 0;
    const int reason = errno;
    const bool closed = std::fclose(stream) == 0;
    if (!flushed || !closed) {
        errno = flushed ? errno : reason;
        fail("cannot write");
        discard();
        return false;
    }
    // The file is in place and no longer pending in one step, as far as a signal can tell.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    const bool renamed = std::rename(temporaryPath_.c_str(), path_.c_str()) == 0;
    const int renameReason = errno;
    if (renamed) clearPending();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!renamed) {
        errno = renameReason;
        fail("cannot write");
        discard();
        return false;
    }
    temporaryPath_.clear();
    return true;
}

void OutputFile::discard() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporaryPath_.empty()) {
        clearPending();
        unlink(temporaryPath_.c_str());
        temporaryPath_.clear();
    }
}
