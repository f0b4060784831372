// songtool play: the song live, with keys to pause, move by bars and sections, loop, mute and
// solo any machine, and with --watch, the song source compiled anew at every save and played on
// from where the listener is. Compiling runs beside the display, so a slow compile never stalls
// the keys.
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/keyboard.h"
#include "platform/signals.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/console.h"
#include "tools/songtool/output.h"
#include "tools/songtool/play/play_controls.h"
#include "tools/songtool/play/play_keys.h"
#include "tools/songtool/play/play_session.h"
#include "tools/songtool/play/source_watch.h"

namespace {

// The longest the loop waits between key reads and status redraws.
constexpr int kRefreshMs = 20;
constexpr int64_t kMessageMs = 5000;        // how long the status line keeps what a key said
constexpr size_t kMachineListWidth = 48;    // muted or soloed names, before they become a count

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Parses a --from, --to or --loop time in the loaded song's bars and beats; on failure the
// parser's error is printed under the option's name, so callers only return 1.
std::optional<int> timeOption(const char* name, const std::string& text, const LoadedImage& loaded) {
    std::string error;
    const auto tick = parseTimeToTick(text, loaded.song, error, loaded.beatsPerBar);
    if (!tick) std::fprintf(stderr, "songtool: %s: %s\n", name, error.c_str());
    return tick;
}

// The names of a list of machines, "  -kick  -hat", or a count where they would not fit.
std::string machineList(const std::vector<std::string>& names, const char* sign, const char* what) {
    std::string text;
    for (const std::string& name : names) text += "  " + std::string(sign) + name;
    // When the joined names pass 48 characters they become a count, as "  3 muted"; no names give
    // an empty string.
    if (text.size() > kMachineListWidth) text = "  " + std::to_string(names.size()) + " " + what;
    return text;
}

std::string statusLine(const PlaySession& session, const PlayControls& controls, const std::string& message) {
    const PlaySession::Status status = session.status();
    // Whole seconds of song time, from device frames.
    const int64_t seconds = status.songFrame / kDeviceFrameRate;
    char line[160];
    // The section field is padded or cut to 14 characters; snprintf cuts the whole line at 160.
    std::snprintf(line, sizeof line, " %02d:%02d  bar %4lld.%d  tick %6d  %-14.14s load %5.1f%%",
                  static_cast<int>(seconds / 60), static_cast<int>(seconds % 60), static_cast<long long>(status.bar.bar),
                  status.bar.beat, status.tick, status.section.c_str(), status.load * 100.0);
    std::string text = line;
    if (status.paused) text += "  [paused]";
    if (status.loop) {
        const TempoMap& tempo = session.version().tempo;
        text += "  [loop " + std::to_string(tempo.barOfTick(status.loop->first).bar) + "-" +
                std::to_string(tempo.barOfTick(std::max(status.loop->first, status.loop->second - 1)).bar) + "]";
    }
    if (status.preparing) text += "  [bringing in the edit]";
    text += machineList(status.muted, "-", "muted");
    text += machineList(status.soloed, "+", "soloed");
    // A machine being named, and what the keys had to say.
    if (const std::string prompt = controls.prompt(); !prompt.empty()) text += "  | " + prompt;
    if (!message.empty()) text += "  | " + message;
    return text;
}

// The instruments the digits name, in one line: "0 kick  1 snare ...".
std::string instrumentLine(const SongVersion& version) {
    std::string line = " ";
    // Position i in the version's instrument list is the digit that m and s take for it.
    for (size_t i = 0; i < version.instruments.size(); ++i) {
        line += (i == 0 ? "" : "  ") + std::to_string(i) + " " +
                version.loaded.machineNames[static_cast<size_t>(version.instruments[i])];
    }
    return line;
}

// Compiles the source in the background; the result is a new version or the error text.
struct Recompile {
    std::future<std::variant<std::shared_ptr<SongVersion>, std::string>> result;
    // A save that comes while a compile runs only sets this, so any number of such saves lead to a
    // single compile more.
    bool again = false;  // saved again while compiling
};

std::variant<std::shared_ptr<SongVersion>, std::string> compileVersion(const std::string& path, const std::string& arrangement) {
    auto compiled = compileSongFile(path, arrangement);
    // A failed compile gives its description instead of a version.
    if (auto* error = std::get_if<SourceError>(&compiled)) return error->describe();
    return std::make_shared<SongVersion>(loadedFromCompiled(std::move(std::get<CompiledSong>(compiled)), baseNameOf(path)));
}

void perform(PlaySession& session, const PlayControls::Action& action, bool& quit) {
    using Kind = PlayControls::Action::Kind;
    switch (action.kind) {
        // Only Quit sets `quit`; the loop checks it before its next turn.
        case Kind::Quit: quit = true; break;
        case Kind::Pause: session.togglePause(); break;
        case Kind::BarBack: session.stepBars(-1); break;
        case Kind::BarForward: session.stepBars(1); break;
        case Kind::SectionBack: session.stepSections(-1); break;
        case Kind::SectionForward: session.stepSections(1); break;
        case Kind::Home: session.home(); break;
        case Kind::Loop: session.toggleLoop(); break;
        case Kind::Mute: session.toggleMute(action.slot); break;
        case Kind::Solo: session.toggleSolo(action.slot); break;
        case Kind::None: break;
    }
}

}  // namespace

int runPlay(const PlayOptions& options) {
    // Watching needs a source to compile again; an image has none.
    if (options.watch && !isSongSource(options.input.path)) {
        printError(options.input.path + ": --watch follows a song source (.toml), not an image");
        return kExitUsage;
    }
    auto loaded = loadSongInput(options.input.path, options.input.arrangement);
    if (!loaded) return 1;
    PlayRange range;
    // Playback ends at the song's last tick unless --to says otherwise.
    range.to = loaded->song.tickCount;
    if (!options.from.empty()) {
        const auto tick = timeOption("--from", options.from, *loaded);
        if (!tick) return 1;
        range.from = *tick;
    }
    if (!options.to.empty()) {
        const auto tick = timeOption("--to", options.to, *loaded);
        if (!tick) return 1;
        range.to = *tick;
    }
    if (!options.loop.empty()) {
        const size_t colon = options.loop.find(':');
        // Without a colon no time is parsed; the second time is parsed only once the first has
        // been.
        const auto first = colon == std::string::npos ? std::nullopt : timeOption("--loop", options.loop.substr(0, colon), *loaded);
        const auto last = first ? timeOption("--loop", options.loop.substr(colon + 1), *loaded) : std::nullopt;
        if (!first || !last || *last <= *first) {
            // When a time failed to parse, timeOption has already said why, so this message is for
            // a missing colon or a TO not after FROM.
            if (colon == std::string::npos || (first && last)) {
                std::fprintf(stderr, "songtool: --loop: give FROM:TO with FROM before TO (for example b33:b41)\n");
            }
            return 1;
        }
        // The loop is cut back to where playback ends.
        range.loop = std::make_pair(*first, std::min(*last, range.to));
    }
    // Checked only after --from and --to are both known, since either may cause it.
    if (range.from >= range.to) {
        std::fprintf(stderr, "songtool: --from: playback would start at or after where it ends (tick %d)\n", range.to);
        return 1;
    }

    std::string reason;
    std::unique_ptr<AudioDevice> device = openAudioDevice(reason);
    if (!device) {
        std::fprintf(stderr, "songtool: cannot open the sound device: %s (render writes a WAV file)\n", reason.c_str());
        return 1;
    }
    // Copied before the loaded song is moved into the version.
    const std::vector<std::string> sampleFiles = loaded->sampleFiles;
    auto version = std::make_shared<SongVersion>(std::move(*loaded));
    PlaySession session(version, std::move(device), range);

    SourceWatch watch;
    if (options.watch) {
        if (!watch.ready(reason)) {
            std::fprintf(stderr, "songtool: cannot watch %s: %s\n", options.input.path.c_str(), reason.c_str());
            return 1;
        }
        // The samples are watched too, so saving a sample also starts a compile.
        std::vector<std::string> files = sampleFiles;
        files.push_back(options.input.path);
        watch.watch(files);
    }

    StopKeys keys;
    std::printf(" %s\n%s\n", playKeysHelp(), instrumentLine(*version).c_str());
    // A --loop range is switched on by the same toggle as the l key, before playback starts.
    if (range.loop) session.toggleLoop();
    if (!session.start()) {
        std::fprintf(stderr, "songtool: the sound device would not start\n");
        return 1;
    }
    // From here on a stop signal ends the loop below, which restores the terminal on the way out.
    pollStopSignals();
    PlayKeyDecoder decoder;
    PlayControls controls;
    std::string message;
    int64_t messageMs = 0;
    Recompile recompile;
    bool quit = false;
    while (!quit) {
        const int64_t now = nowMs();
        // Each key goes through the controls, and whatever they say replaces the status message
        // and restarts its five-second clock.
        for (const KeyPress& press : decoder.feed(keys.readInput(), now)) {
            perform(session, controls.press(press, session.version()), quit);
            message = controls.message();
            messageMs = now;
        }
        if (now - messageMs > kMessageMs) message.clear();
        if (keys.signalled()) break;
        // Only one compile runs at a time; saves meanwhile wait behind it.
        if (options.watch && watch.saved(now)) {
            if (recompile.result.valid()) {
                recompile.again = true;
            } else {
                recompile.result = std::async(std::launch::async, compileVersion, options.input.path, options.input.arrangement);
            }
        }
        // A zero wait polls without blocking; get() leaves the future invalid, so the next save
        // can start a fresh compile.
        if (recompile.result.valid() && recompile.result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            auto result = recompile.result.get();
            if (auto* error = std::get_if<std::string>(&result)) {
                // On a line of its own; the old song plays on.
                std::printf("\r\033[K%s\n", error->c_str());
            } else {
                auto next = std::get<std::shared_ptr<SongVersion>>(std::move(result));
                // The new version may name other samples, so the watch list is rebuilt from it.
                std::vector<std::string> files = next->loaded.sampleFiles;
                files.push_back(options.input.path);
                watch.watch(files);
                // The session carries the listener's place and mutes over into the new version.
                session.reload(next);
                std::printf("\r\033[Kreloaded %s\n%s\n", options.input.path.c_str(), instrumentLine(*next).c_str());
            }
            // Started only now, so it compiles the source as last saved.
            if (recompile.again) {
                recompile.again = false;
                recompile.result = std::async(std::launch::async, compileVersion, options.input.path, options.input.arrangement);
            }
        }
        session.update();
        // Written over the same line each turn: \r goes back to its start and \033[K erases what a
        // longer line left.
        std::printf("\r%s\033[K", statusLine(session, controls, message).c_str());
        std::fflush(stdout);
        // Playback that has reached its end stops the loop, as a stop signal or q does.
        if (session.finished()) break;
        // A compile that finishes meanwhile is taken up at once.
        if (recompile.result.valid()) {
            // Waiting on the future stands in for the sleep and ends early when the compile
            // finishes.
            recompile.result.wait_for(std::chrono::milliseconds(kRefreshMs));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kRefreshMs));
        }
    }
    // Leaves the last status line in place and puts the shell prompt below it.
    std::printf("\n");
    return 0;
}
