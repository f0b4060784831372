// songtool: renders, checks and inspects song images.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "tools/songtool/commands.h"

int main(int argc, char** argv) {
    CLI::App app{"songtool: render, check and inspect song images"};
    app.require_subcommand(1);

    RenderOptions render;
    CLI::App* renderCommand = app.add_subcommand("render", "Render an image to a 16-bit stereo 44,100 Hz WAV file");
    renderCommand->add_option("image", render.imagePath, "Song image file")->required();
    renderCommand->add_option("-o,--output", render.outputPath, "Output WAV file (default: the image name with .wav)");
    renderCommand->add_option("--block", render.blockFrames, "Render each tick in blocks of at most FRAMES frames")
        ->check(CLI::Range(1, 88200));

    CLI11_PARSE(app, argc, argv);
    if (renderCommand->parsed()) return runRender(render);
    return 0;
}
