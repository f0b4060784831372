// songtool: compiles song sources, and renders, checks and inspects song images.
#include <CLI/CLI.hpp>
#include <signal.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "platform/output_file.h"
#include "platform/signals.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/console.h"
#include "tools/songtool/language/source_text.h"
#include "tools/songtool/sha256.h"
#include "tools/songtool/songtool_build.h"

namespace {

// Ends the process as the signal would, without the temporary file of an unfinished output.
void removeOutputAndEnd(int signal) {
    removePendingOutput();
    std::raise(signal);   // the handler was reset on entry: this one ends the process
}

// SA_RESETHAND restores the default action as the handler starts, so the raise in
// removeOutputAndEnd ends the process. The empty sa_mask blocks no other signal while it runs.
void endCleanlyOn(std::initializer_list<int> signals) {
    struct sigaction action {};
    action.sa_handler = removeOutputAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : signals) sigaction(signal, &action, nullptr);
}

// --mute and --solo: each takes one comma-separated list (and may come again), so that the input
// after it is never taken for a machine.
void addStemOptions(CLI::App* command, StemOptions& stems) {
    // The ',' delimiter splits "--mute bass,pad" into two entries. With extra arguments
    // disallowed, the next word, such as the input, is not taken into the list.
    command->add_option("--mute", stems.mute, "Silence the sends of these machines: NAME,NAME or slot numbers")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->type_name("LIST");
    command->add_option("--solo", stems.solo, "Hear only these machines: an instrument with its effects, an effect with what feeds it")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->type_name("LIST");
}

// The always-true filter lists every subcommand. The match is on the exact name, and the result is
// nullptr when no command has it.
const CLI::App* findCommand(const CLI::App& app, const std::string& name) {
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (command->get_name() == name) return command;
    }
    return nullptr;
}

std::vector<std::string> commandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) names.push_back(command->get_name());
    return names;
}

// songtool help [COMMAND]: the same text as songtool [COMMAND] --help.
int printHelp(const CLI::App& app, const std::string& name) {
    // An empty name means "songtool help" was given with no topic.
    if (name.empty()) {
        // App::help would give the help of the command parsed, which is help itself.
        std::fputs(app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal).c_str(), stdout);
        return 0;
    }
    const CLI::App* command = findCommand(app, name);
    if (command == nullptr) {
        printError("help: " + withSuggestion("unknown command " + inQuotes(name), name, commandNames(app)) + " (try songtool --help)");
        return kExitUsage;
    }
    // Passing the program name makes the usage line read as "songtool COMMAND ...", the same as
    // for --help.
    std::fputs(command->help(app.get_name()).c_str(), stdout);
    return 0;
}

void addInput(CLI::App* command, InputOptions& input, const char* what) {
    command->add_option("input", input.path, what)->required();
    command->add_option("-a,--arrangement", input.arrangement, "Arrangement to compile when the input is a song source");
}

// songtool --version [INPUT [-a NAME]]: the build, and the SHA-256 of the image of INPUT.
int printVersion(int argc, char** argv) {
    std::printf("songtool %s\n", kSongtoolBuild);
    std::printf("engine %s, built by %s with -ffp-contract=off; renders 16-bit stereo 44,100 Hz\n", kSongtoolBuild, kCompilerName);
    // With argc below 3 only "--version" was given, so only the build lines are printed.
    if (argc < 3) return 0;
    const std::string path = argv[2];
    std::string arrangement;
    // Only "--version INPUT" and "--version INPUT -a NAME" are accepted. Four words, or more than
    // five, give a usage error.
    if (argc == 5 && (std::string(argv[3]) == "-a" || std::string(argv[3]) == "--arrangement")) {
        arrangement = argv[4];
    } else if (argc != 3) {
        printError("usage: songtool --version [INPUT [-a ARRANGEMENT]]");
        return kExitUsage;
    }
    // An input that cannot be loaded ends with kExitFailure, not kExitUsage.
    const auto loaded = loadSongInput(path, arrangement);
    if (!loaded) return kExitFailure;
    std::printf("image sha256 %s  %s\n", sha256Hex(loaded->bytes).c_str(), path.c_str());
    return 0;
}

// A lone "-" is not an option, since it names stdin or stdout: "-" gives false and "-q" gives
// true.
bool isOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// Gathers each option's names in the form a user types, "--mute" or "-a", so they can be compared
// with the words of the command line.
std::vector<std::string> optionNames(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

// One line for a bad command line: the unknown command or option with the nearest known one,
// else CLI11's own words, after the command's name.
std::string describeUsageError(const CLI::App& app, const std::vector<std::string>& words, const CLI::ParseError& error) {
    // Leading options such as -q are skipped to reach the word that should name the command. With
    // "-q rendr x", at is 1 and "rendr" is reported as unknown, with the nearest command name.
    size_t at = 0;
    while (at < words.size() && isOption(words[at])) ++at;
    if (at == words.size()) return "no command given (try songtool --help)";
    const CLI::App* command = findCommand(app, words[at]);
    if (command == nullptr) {
        return withSuggestion("unknown command " + inQuotes(words[at]), words[at], commandNames(app)) + " (try songtool --help)";
    }
    const std::string name = command->get_name();
    std::vector<std::string> known = optionNames(*command);
    // The program's own options count as known after the command, because fallthrough passes them
    // up to the program.
    for (const std::string& option : optionNames(app)) known.push_back(option);
    for (size_t k = at + 1; k < words.size(); ++k) {
        // Words after "--" are positional, so they are not checked as options.
        if (words[k] == "--") break;
        if (!isOption(words[k])) continue;
        // "--from=b3" is checked as "--from". When there is no '=', find gives npos and substr
        // keeps the whole word.
        const std::string option = words[k].substr(0, words[k].find('='));
        if (std::find(known.begin(), known.end(), option) == known.end()) {
            return name + ": " + withSuggestion("unknown option " + option, option, known) + " (try songtool " + name + " --help)";
        }
    }
    // "--mute bass pad song.toml": the list goes on past its first word, and the input is left over.
    const bool listOption = std::any_of(words.begin() + static_cast<std::ptrdiff_t>(at), words.end(),
                                        [](const std::string& word) { return word == "--mute" || word == "--solo"; });
    // An ExtrasError means words were left over. When --mute or --solo is present, the likely
    // cause is a list written with spaces.
    if (listOption && dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        return name + ": " + error.what() + " (--mute and --solo take one list, without spaces: --mute bass,pad)";
    }
    return name + ": " + error.what() + " (try songtool " + name + " --help)";
}

}  // namespace

// The signal setup comes first, so the temporary file of any output is removed on an interrupt. A
// --version given first is handled by hand, because CLI11's version flag (registered below for the
// help text and the option list) takes no INPUT.
int main(int argc, char** argv) {
    // A closed pipe shows as a failed write (EPIPE), reported in one line, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    endCleanlyOn({SIGINT, SIGTERM, SIGHUP});
    if (argc >= 2 && std::string(argv[1]) == "--version") return printVersion(argc, argv);

    CLI::App app{"songtool: compile song sources; render, check and inspect song images", "songtool"};
    // A command line without a command becomes a ParseError, which describeUsageError reports as
    // "no command given".
    app.require_subcommand(1);
    // Options that the command does not know are passed up to the program, so "songtool render -q
    // x" works.
    app.fallthrough();   // -q may follow the command
    bool quietFlag = false;
    app.add_flag("-q,--quiet", quietFlag, "No warnings, status or progress; errors only");
    app.set_version_flag("--version", std::string(kSongtoolBuild), "The build, and with INPUT the SHA-256 of its image");
    app.footer("Inputs and outputs named - are stdin and stdout. Exit status: 0 done, 1 bad input or failure, 2 bad command line.");
    const char* inputHelp = "Song image, or song source (.toml); - reads stdin";

    CompileOptions compile;
    CLI::App* compileCommand = app.add_subcommand("compile", "Compile a song source to a song image");
    compileCommand->add_option("source", compile.sourcePath, "Song source (.toml); - reads stdin")->required();
    compileCommand->add_option("-a,--arrangement", compile.arrangement, "Arrangement to compile (needed when there are several)");
    compileCommand->add_option("-o,--output", compile.outputPath,
                               "Image file to write, - for stdout (default: SONG-ARRANGEMENT.img in the working directory)");

    DecompileOptions decompile;
    CLI::App* decompileCommand = app.add_subcommand("decompile", "Write a song source that compiles back to the same image");
    decompileCommand->add_option("image", decompile.imagePath, "Song image; - reads stdin")->required();
    decompileCommand->add_option("-o,--output", decompile.outputPath,
                                 "Source file to write, its sample data beside it (default or -: stdout, without the samples)");

    CheckOptions check;
    CLI::App* checkCommand = app.add_subcommand("check", "Validate an image, warn about likely mistakes, measure loudness");
    addInput(checkCommand, check.input, inputHelp);
    // The flag is kept apart and stored negated into check.render once parsing is done.
    bool noRender = false;
    checkCommand->add_flag("--no-render", noRender, "Skip the render that measures loudness and looks for clipping");

    InputOptions info;
    CLI::App* infoCommand = app.add_subcommand("info", "Tempo, length, machines, graph, samples and a timeline");
    addInput(infoCommand, info, inputHelp);

    GraphOptions graph;
    CLI::App* graphCommand = app.add_subcommand("graph", "The machine graph as Graphviz dot, SVG or PNG");
    addInput(graphCommand, graph.input, inputHelp);
    graphCommand->add_option("-o,--output", graph.outputPath,
                             "Output by extension: FILE.dot, FILE.svg or FILE.png (default or -: dot text on stdout)");

    RenderOptions render;
    CLI::App* renderCommand = app.add_subcommand("render", "Render to WAV (16-bit stereo 44,100 Hz), FLAC, Ogg, Opus or MP3");
    addInput(renderCommand, render.input, inputHelp);
    renderCommand->add_option("-o,--output", render.outputPath,
                              "Output by extension: .wav, .flac, .ogg, .opus, .mp3; - for WAV on stdout "
                              "(default: SONG-ARRANGEMENT[-STEM].wav in the working directory)");
    renderCommand->add_flag("--float", render.floatSamples, "32-bit float WAV of the samples before the 16-bit rounding");
    // Values outside 1 to 88200 are rejected at parse time and reported as a bad command line.
    renderCommand->add_option("--block", render.blockFrames, "Render each tick in blocks of at most FRAMES frames")
        ->check(CLI::Range(1, 88200));
    addStemOptions(renderCommand, render.stems);
    renderCommand->add_option("--from", render.from, "Start writing here: TICK, M:SS[.mmm] or bBAR[.BEAT[.TICK]]");
    renderCommand->add_option("--to", render.to, "Stop before this time (same forms)");

    LoudnessOptions loudness;
    CLI::App* loudnessCommand = app.add_subcommand("loudness", "Integrated loudness, loudness range and true peak (EBU R 128)");
    loudnessCommand->add_option("input", loudness.path, "Audio file, song image or song source (.toml); - reads stdin")->required();
    loudnessCommand->add_option("-a,--arrangement", loudness.arrangement, "Arrangement to compile when the input is a song source");
    addStemOptions(loudnessCommand, loudness.stems);

    PlayOptions play;
    CLI::App* playCommand = app.add_subcommand("play", "Play live, with keys to pause, seek, loop, mute and solo");
    addInput(playCommand, play.input, inputHelp);
    playCommand->add_option("--from", play.from, "Start here: TICK, M:SS[.mmm] or bBAR[.BEAT[.TICK]]");
    playCommand->add_option("--to", play.to, "End before this time (same forms)");
    playCommand->add_option("--loop", play.loop, "Loop FROM:TO (same forms), e.g. b33:b41; l turns it on and off");
    playCommand->add_flag("--watch", play.watch, "Compile the song source anew at every save and play on with it");

    std::string helpTopic;
    CLI::App* helpCommand = app.add_subcommand("help", "The options of a command: songtool help COMMAND");
    helpCommand->add_option("command", helpTopic, "A command");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 reports --help as a ParseError with exit code 0; app.exit prints the help and
        // returns 0.
        if (error.get_exit_code() == 0) return app.exit(error);   // --help
        // argv + 1 drops the program name, so describeUsageError sees only the user's words.
        printError(describeUsageError(app, std::vector<std::string>(argv + 1, argv + argc), error));
        return kExitUsage;
    }
    // Set after parsing and before any command runs, so every command sees -q.
    setQuiet(quietFlag);
    // require_subcommand(1) makes exactly one command parsed, so the first branch that matches is
    // the only one.
    if (helpCommand->parsed()) return printHelp(app, helpTopic);
    if (compileCommand->parsed()) return runCompile(compile);
    if (decompileCommand->parsed()) return runDecompile(decompile);
    if (checkCommand->parsed()) {
        check.render = !noRender;
        return runCheck(check);
    }
    if (infoCommand->parsed()) return runInfo(info);
    if (graphCommand->parsed()) return runGraph(graph);
    // Only render and play install their extra signal handling, after endCleanlyOn and just before
    // their command runs.
    if (renderCommand->parsed()) {
        setMessagePrefix("songtool: ");
        installRenderSignals();
        return runRender(render);
    }
    if (loudnessCommand->parsed()) return runLoudness(loudness);
    if (playCommand->parsed()) {
        installLiveSignals();
        return runPlay(play);
    }
    // Reached only if a parsed command has no branch above.
    return 0;
}
