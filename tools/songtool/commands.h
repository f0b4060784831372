// The songtool subcommands.
#pragma once

#include <string>

struct RenderOptions {
    std::string imagePath;
    std::string outputPath;
    int blockFrames = 0;
};

int runRender(const RenderOptions& options);
