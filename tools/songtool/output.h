// Where songtool's outputs go: files that appear whole (through OutputFile, in folders made on
// demand), or stdout for the path "-".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// True for "-", which names stdin as an input and stdout as an output.
inline bool isStdStream(const std::string& path) { return path == "-"; }

// Creates the folders that `path` lies in. False, after one line on stderr, when it cannot.
bool makeParentFolders(const std::string& path);

// Writes bytes to a file (through a temporary file, renamed when complete) or to stdout; on
// failure prints "songtool: PATH: reason" and returns false.
bool writeOutputFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool writeOutputFile(const std::string& path, const std::string& text);

// Writes to stdout; on failure (a closed pipe among them) prints one line and returns false.
// SIGPIPE is ignored in songtool, so a closed pipe shows here as EPIPE.
bool writeStdout(const void* data, size_t size);
bool flushStdout();

// The lower-case extension of a path's file name, with its dot (".wav"); "" when it has none.
std::string extensionOf(const std::string& path);

// The file name of a path without folders and extension ("songs/lantern.toml" gives "lantern").
std::string baseNameOf(const std::string& path);
