// inotify on the folders that hold the watched files.
#include "tools/songtool/play/source_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Renames into the folder and file creation and deletion are included, so a save that writes a new
// file and renames it over the old one is seen too.
constexpr uint32_t kSaveEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MODIFY;

// "a/b/c" gives "a/b", "/c" gives "/", and a bare "c" gives ".".
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

SourceWatch::SourceWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

SourceWatch::~SourceWatch() {
    if (fd_ >= 0) close(fd_);
}

bool SourceWatch::ready(std::string& reason) const {
    if (fd_ < 0) reason = std::strerror(errno);
    return fd_ >= 0;
}

void SourceWatch::watch(const std::vector<std::string>& files) {
    if (fd_ < 0) return;
    // Every earlier watch is removed first, so only the new files count.
    for (int folder : folders_) inotify_rm_watch(fd_, folder);
    folders_.clear();
    folderNames_.clear();
    files_.clear();
    for (const std::string& file : files) {
        const std::string folder = folderOf(file);
        files_.insert(folder + "/" + nameOf(file));
        bool known = false;
        for (const std::string& name : folderNames_) known = known || name == folder;
        if (known) continue;
        // Each folder is watched once, however many of its files are listed; a folder that cannot
        // be watched is skipped without notice.
        const int descriptor = inotify_add_watch(fd_, folder.c_str(), kSaveEvents);
        if (descriptor < 0) continue;
        // A folder seen under two names has one descriptor: keep the first name.
        if (static_cast<size_t>(descriptor) >= folderNames_.size()) folderNames_.resize(static_cast<size_t>(descriptor) + 1);
        if (folderNames_[static_cast<size_t>(descriptor)].empty()) folderNames_[static_cast<size_t>(descriptor)] = folder;
        folders_.push_back(descriptor);
    }
}

bool SourceWatch::saved(int64_t nowMs) {
    if (fd_ < 0) return false;
    alignas(inotify_event) char buffer[8192];
    ssize_t count;
    // The descriptor does not block: the loop drains every queued event and stops when read finds
    // nothing more.
    while ((count = read(fd_, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < count;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Each record is a header followed by len bytes of name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Events without a name, which concern the folder itself, are skipped, as are those
            // with an unknown descriptor.
            if (event->len == 0 || event->wd < 0 || static_cast<size_t>(event->wd) >= folderNames_.size()) continue;
            const std::string path = folderNames_[static_cast<size_t>(event->wd)] + "/" + event->name;
            // Any event on a watched file restarts the quiet period.
            if (files_.count(path) != 0) lastEventMs_ = nowMs;
        }
    }
    // Events at 1000 and 1050 ms: saved(1100) is false, saved(1170) is true, and a later call is
    // false again until a new event arrives.
    if (lastEventMs_ < 0 || nowMs - lastEventMs_ < kQuietMs) return false;
    lastEventMs_ = -1;
    return true;
}
