// A file that appears whole or not at all. The data goes into a temporary file in the target's
// folder; commit() flushes it to the disk and renames it over the target in one step. A file
// that is never committed is removed, and any earlier file of the target's name stays as it was.
// Only a process killed outright (SIGKILL, a power cut) leaves the hidden temporary file
// ".NAME.XXXXXX" behind; a file under the target's name is complete in every case.
#pragma once

#include <cstdio>
#include <string>

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // discards what was not committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside `path` (the folder must exist). False on failure, with
    // error() naming the path and the reason.
    bool open(const std::string& path);
    std::FILE* stream() const { return stream_; }
    int descriptor() const;

    // Flushes, syncs and closes the temporary file and renames it to the target. False on
    // failure; the temporary file is then removed.
    bool commit();
    // Closes and removes the temporary file.
    void discard();

    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

    // Sets error() to "<path>: <what>: <reason of errno>" and returns false.
    bool fail(const char* what);

private:
    std::FILE* stream_ = nullptr;
    std::string path_;
    std::string temporaryPath_;
    std::string error_;
};

// The temporary file of the output being written now, if any: a signal handler removes it with
// removePendingOutput() before the process ends. Async-signal-safe.
void removePendingOutput();
// The target path of that output, for the handler's message; nullptr when none is pending.
// Async-signal-safe.
const char* pendingOutputTarget();
