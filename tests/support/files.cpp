/*
 * Helpers shared by the tests that run programs: a temporary directory removed with its contents
 * on destruction, shell command runs, and whole-file reads and writes. runCommand routes a
 * command's standard output and error through hidden files in its working directory, then reads
 * and deletes them. runCommand and toolAvailable both pass their text to std::system, so paths go
 * in through shellQuote.
 */
#include "support/files.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

TempDir::TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("lantern-test-" + std::to_string(getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // Each single quote closes the quoting, adds an escaped quote and reopens it, so it's
            // becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

CommandResult runCommand(const std::string& commandLine, const std::filesystem::path& directory) {
    // Names of this process's own: tests that run at the same time may share the directory.
    const std::string tag = std::to_string(getpid());
    const auto outPath = directory / (".stdout-" + tag);
    const auto errPath = directory / (".stderr-" + tag);
    // The newline before the closing brace ends the group even when the command line has no
    // trailing semicolon or ends in a shell comment.
    const std::string full = "cd " + shellQuote(directory.string()) + " && { " + commandLine + "\n} > " +
                             shellQuote(outPath.string()) + " 2> " + shellQuote(errPath.string()) + " < /dev/null";
    const int status = std::system(full.c_str());
    CommandResult result;
    // A shell that did not exit normally reports -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readText(outPath);
    result.err = readText(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return result;
}

bool toolAvailable(const std::string& name) {
    // command -v exits with 0 only when it finds the name.
    return std::system(("command -v " + shellQuote(name) + " > /dev/null 2>&1").c_str()) == 0;
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
