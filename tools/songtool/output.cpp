/*
 * Sends songtool's outputs either to stdout or to a file written whole through OutputFile, after
 * creating the file's parent folders. Writes and flushes to stdout report failure through one
 * helper that reads errno, so a closed pipe gets its own message. Paths also yield their
 * lower-case extension and their base name.
 */
#include "tools/songtool/output.h"

#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/output_file.h"
#include "tools/songtool/console.h"

bool makeParentFolders(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has no parent and needs no folder.
    if (parent.empty()) return true;
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) {
        printError(path + ": cannot create the folder " + parent.string() + ": " + error.message());
        return false;
    }
    return true;
}

namespace {

bool stdoutFailed() {
    if (errno == EPIPE) {
        printError("stdout: the reader closed the pipe before the end");
    } else {
        printError(std::string("stdout: cannot write: ") + std::strerror(errno));
    }
    return false;
}

}  // namespace

bool writeStdout(const void* data, size_t size) {
    // An empty write succeeds without calling fwrite. stdoutFailed prints one line and always
    // gives false, so the whole expression is false on failure.
    return size == 0 || std::fwrite(data, 1, size, stdout) == size || stdoutFailed();
}

bool flushStdout() { return std::fflush(stdout) == 0 || stdoutFailed(); }

bool writeOutputFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Flushing right away reports a late stdout error here, rather than at exit.
    if (isStdStream(path)) return writeStdout(bytes.data(), bytes.size()) && flushStdout();
    if (!makeParentFolders(path)) return false;
    OutputFile file;
    bool written = file.open(path);
    // Each step runs only while the previous one succeeded. Whatever OutputFile recorded is
    // printed once, at the end.
    if (written && std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size()) written = file.fail("cannot write");
    if (written) written = file.commit();
    if (!written) printError(file.error());
    return written;
}

bool writeOutputFile(const std::string& path, const std::string& text) {
    return writeOutputFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string extensionOf(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // The cast through unsigned char keeps std::tolower defined for bytes above 127.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

std::string baseNameOf(const std::string& path) { return std::filesystem::path(path).stem().string(); }
