// songtool: compiles song sources, and renders, checks and inspects song images.
#include <CLI/CLI.hpp>

#include <string>

#include "app/signals.h"
#include "tools/songtool/commands.h"

namespace {

void addInput(CLI::App* command, InputOptions& input, const char* what) {
    command->add_option("input", input.path, what)->required();
    command->add_option("-a,--arrangement", input.arrangement, "Arrangement to compile when the input is a song source");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"songtool: compile song sources; render, check and inspect song images"};
    app.require_subcommand(1);
    const char* inputHelp = "Song image, or song source (.toml)";

    CompileOptions compile;
    CLI::App* compileCommand = app.add_subcommand("compile", "Compile a song source to a song image");
    compileCommand->add_option("source", compile.sourcePath, "Song source (.toml)")->required();
    compileCommand->add_option("-a,--arrangement", compile.arrangement, "Arrangement to compile (needed when there are several)");
    compileCommand->add_option("-o,--output", compile.outputPath, "Image file to write")->required();

    DecompileOptions decompile;
    CLI::App* decompileCommand = app.add_subcommand("decompile", "Write a song source that compiles back to the same image");
    decompileCommand->add_option("image", decompile.imagePath, "Song image")->required();
    decompileCommand->add_option("-o,--output", decompile.outputPath,
                                 "Source file to write (default: stdout); sample data goes next to it");

    CheckOptions check;
    CLI::App* checkCommand = app.add_subcommand("check", "Validate an image and warn about likely mistakes");
    addInput(checkCommand, check.input, inputHelp);
    bool noRender = false;
    checkCommand->add_flag("--no-render", noRender, "Skip the render that looks for clipping");

    InputOptions info;
    CLI::App* infoCommand = app.add_subcommand("info", "Tempo, length, machines, graph, samples and a timeline");
    addInput(infoCommand, info, inputHelp);

    GraphOptions graph;
    CLI::App* graphCommand = app.add_subcommand("graph", "The machine graph as Graphviz dot, or a PNG");
    addInput(graphCommand, graph.input, inputHelp);
    graphCommand->add_option("-o,--output", graph.outputPath, "Output: FILE.dot, or FILE.png drawn by Graphviz (default: dot on stdout)");

    RenderOptions render;
    CLI::App* renderCommand = app.add_subcommand("render", "Render to a 16-bit stereo 44,100 Hz WAV file");
    addInput(renderCommand, render.input, inputHelp);
    renderCommand->add_option("-o,--output", render.outputPath, "Output WAV file (default: the input name with .wav)");
    renderCommand->add_option("--block", render.blockFrames, "Render each tick in blocks of at most FRAMES frames")
        ->check(CLI::Range(1, 88200));
    renderCommand->add_option("--mute", render.stems.mute, "Silence the sends of these machines (slot numbers or names)")
        ->delimiter(',');
    renderCommand->add_option("--solo", render.stems.solo,
                              "Silence the sends of every instrument but these (slot numbers or names)")
        ->delimiter(',');
    renderCommand->add_option("--from", render.from, "Start writing here: TICK, M:SS[.mmm] or bBAR[.BEAT[.TICK]]");
    renderCommand->add_option("--to", render.to, "Stop before this time (same forms)");

    PlayOptions play;
    CLI::App* playCommand = app.add_subcommand("play", "Play live through the sound device until Escape");
    addInput(playCommand, play.input, inputHelp);
    playCommand->add_option("--from", play.from, "Start here: TICK, M:SS[.mmm] or bBAR[.BEAT[.TICK]]");

    CLI11_PARSE(app, argc, argv);
    if (compileCommand->parsed()) return runCompile(compile);
    if (decompileCommand->parsed()) return runDecompile(decompile);
    if (checkCommand->parsed()) {
        check.render = !noRender;
        return runCheck(check);
    }
    if (infoCommand->parsed()) return runInfo(info);
    if (graphCommand->parsed()) return runGraph(graph);
    if (renderCommand->parsed()) {
        installRenderSignals();
        return runRender(render);
    }
    if (playCommand->parsed()) {
        installLiveSignals();
        return runPlay(play);
    }
    return 0;
}
