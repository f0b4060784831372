// Files, temporary directories and child processes for the tests that run the programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a shell command line in `directory`, capturing standard output and error.
CommandResult runCommand(const std::string& commandLine, const std::filesystem::path& directory);

// Quotes a path for the shell.
std::string shellQuote(const std::string& text);

// True when `name` is a program on the PATH.
bool toolAvailable(const std::string& name);

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// The whole file; empty when it cannot be read.
std::vector<uint8_t> readFile(const std::filesystem::path& path);
std::string readText(const std::filesystem::path& path);
