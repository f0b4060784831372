// The files that a song source names (its samples), as the compiler asks for them: it never
// opens a file itself, so that it runs where there is no file system (the browser) as well.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

// The bytes of the file at `path`, or what went wrong, as a clause ("cannot open: No such
// file or directory").
using FileReader = std::function<std::variant<std::vector<uint8_t>, std::string>(const std::string& path)>;

// Files of the file system, up to 64 MiB each.
FileReader fileSystemReader();

// Where a source's files come from: paths in the source are relative to `directory` (unless
// they start with '/'), and `read` gives their bytes.
struct SourceFiles {
    std::string directory;
    FileReader read;

    std::string resolve(const std::string& path) const;
};
