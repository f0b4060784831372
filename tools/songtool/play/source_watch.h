// Watches a song source and its sample files for saves. Editors save in many ways: in place,
// in two quick writes, or by writing a new file and renaming it over the old one; the folders
// are watched, so every way is seen, and a save counts once things have been quiet briefly.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class SourceWatch {
public:
    static constexpr int64_t kQuietMs = 120;  // two writes closer than this are one save

    SourceWatch();
    ~SourceWatch();
    SourceWatch(const SourceWatch&) = delete;
    SourceWatch& operator=(const SourceWatch&) = delete;

    // False (with a reason) when the system cannot watch files.
    bool ready(std::string& reason) const;
    // Watches these files from now on (replacing the earlier set).
    void watch(const std::vector<std::string>& files);
    // Reads what happened; true once, after a save of a watched file and kQuietMs of quiet.
    bool saved(int64_t nowMs);

private:
    int fd_ = -1;
    std::vector<int> folders_;          // watch descriptors
    std::set<std::string> files_;       // watched paths, as folder + "/" + name
    std::vector<std::string> folderNames_;
    int64_t lastEventMs_ = -1;
};
