// Renders that do not finish: stopped by a signal, or out of disk space. None of them leaves a
// file that looks complete: an earlier file of the output's name stays byte for byte as it was,
// and the temporary file is gone (after SIGKILL, which no program can catch, only the hidden
// temporary file is left).
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/jobs.h"

namespace {

using namespace std::chrono_literals;

const std::string kPlayerOutput = "tolvek_-_the_lantern_turns_(compo_edit).wav";

// A program that renders into `output` in its working directory; its one line on stderr starts
// with `prefix`. songtool shows its progress only on a terminal.
struct Renderer {
    const char* name;
    std::vector<std::string> argv;
    std::string output;
    bool progressBar;
    std::string prefix;
};

const std::vector<Renderer> kRenderers = {
    {"player -render", {PLAYER_COMPO_PATH, "-render"}, kPlayerOutput, true, ""},
    {"songtool render", {SONGTOOL_PATH, "render", SONG_IMAGE_DIR "/compo.img", "-o", "out.wav"}, "out.wav", false, "songtool: "},
    {"songtool render --from", {SONGTOOL_PATH, "render", SONG_IMAGE_DIR "/compo.img", "--from", "b3", "-o", "out.wav"},
     "out.wav", false, "songtool: "},
};

// The files in `directory` other than `keep`.
std::vector<std::string> otherFiles(const std::filesystem::path& directory, const std::string& keep) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename() != keep) names.push_back(entry.path().filename().string());
    }
    return names;
}

// The size of the hidden temporary file of `output`, 0 while there is none.
uintmax_t temporarySize(const std::filesystem::path& directory, const std::string& output) {
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("." + output + ".", 0) == 0) return entry.file_size();
    }
    return 0;
}

// An earlier output that must survive: not a WAV file at all, so that nothing could pass for it.
std::vector<uint8_t> earlierFile() {
    std::vector<uint8_t> bytes(100000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// The bar's line on stdout ends before the message on stderr, which is the only line there.
void checkConsole(const Renderer& renderer, const std::string& out, const std::string& err, const std::string& reason) {
    EXPECT_EQ(err, renderer.prefix + renderer.output + ": " + reason + "\n") << renderer.name;
    if (renderer.progressBar) {
        const size_t bar = out.rfind(" Rendering RAW [");
        ASSERT_NE(bar, std::string::npos) << renderer.name << ": " << out;
        EXPECT_EQ(out.back(), '\n') << renderer.name;
        // Stopped long before the end: a few stars of the 59.
        const std::string stars = out.substr(bar + 16);
        EXPECT_LT(std::count(stars.begin(), stars.end(), '*'), 30) << renderer.name;
    }
}

TEST(RenderFaults, SignalsRemoveTheUnfinishedOutputAndLeaveTheEarlierFile) {
    struct Case {
        int signal;
        int exitCode;
        const char* reason;
    };
    const Case cases[] = {{SIGINT, 130, "not written: stopped by SIGINT"}, {SIGTERM, 143, "not written: stopped by SIGTERM"}};
    for (const Renderer& renderer : kRenderers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(renderer.name) + ", " + sigabbrev_np(c.signal));
            TempDir dir;
            writeFile(dir / renderer.output, earlierFile());
            BackgroundProcess render(renderer.argv, dir.path(), environmentWith({}));
            // Half a megabyte of the render is on the disk before the signal comes.
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (temporarySize(dir.path(), renderer.output) < 500000 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(2ms);
            }
            ASSERT_GE(temporarySize(dir.path(), renderer.output), 500000u);
            render.signal(c.signal);
            const std::optional<int> status = render.wait(10s);
            ASSERT_TRUE(status.has_value());
            EXPECT_TRUE(exitedWith(*status, c.exitCode)) << describeWaitStatus(*status);
            EXPECT_TRUE(readFile(dir / renderer.output) == earlierFile());
            EXPECT_EQ(otherFiles(dir.path(), renderer.output), std::vector<std::string>{});
            checkConsole(renderer, render.out(), render.err(), c.reason);
        }
    }
}

TEST(RenderFaults, AfterSigkillOnlyTheHiddenTemporaryFileRemains) {
    TempDir dir;
    writeFile(dir / kPlayerOutput, earlierFile());
    BackgroundProcess render({PLAYER_COMPO_PATH, "-render"}, dir.path(), environmentWith({}));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (temporarySize(dir.path(), kPlayerOutput) < 500000 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    render.signal(SIGKILL);
    const std::optional<int> status = render.wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(killedBy(*status, SIGKILL)) << describeWaitStatus(*status);
    EXPECT_TRUE(readFile(dir / kPlayerOutput) == earlierFile());
    const std::vector<std::string> left = otherFiles(dir.path(), kPlayerOutput);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("." + kPlayerOutput + ".", 0), 0u) << left[0];
    EXPECT_EQ(left[0].size(), kPlayerOutput.size() + 8) << left[0];  // "." NAME "." and six letters
}

// A small file system of its own, where the system lets the test mount one.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const std::filesystem::path& at) : at_(at) {
        std::filesystem::create_directory(at);
        mounted_ = runCommand("mount -t tmpfs -o size=2m lantern-test " + shellQuote(at.string()) + " 2>&1", at.parent_path())
                       .exitCode == 0;
    }
    ~SmallTmpfs() {
        if (mounted_) runCommand("umount " + shellQuote(at_.string()), at_.parent_path());
    }
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

TEST(RenderFaults, AFullDiskStopsTheRenderAtTheFirstFailedWrite) {
    struct Fault {
        const char* name;
        bool tmpfs;
        const char* reason;
    };
    // A full disk where a tmpfs can be mounted; everywhere a file size limit, whose signal is
    // ignored so that the write fails instead.
    const Fault faults[] = {{"full tmpfs", true, "cannot write: No space left on device"},
                            {"file size limit", false, "cannot write: File too large"}};
    bool tmpfsTried = false;
    for (const Renderer& renderer : kRenderers) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(renderer.name) + ", " + fault.name);
            TempDir outer;
            const std::filesystem::path dir = outer / "out";
            std::vector<std::string> argv = renderer.argv;
            std::optional<SmallTmpfs> tmpfs;
            if (fault.tmpfs) {
                tmpfs.emplace(dir);
                if (!tmpfs->mounted()) {
                    if (!tmpfsTried) std::printf("note: no tmpfs could be mounted; the file size limit stands in\n");
                    tmpfsTried = true;
                    continue;
                }
            } else {
                std::filesystem::create_directory(dir);
                argv.insert(argv.begin(), {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 2048; exec \"$@\"", "sh"});
            }
            writeFile(dir / renderer.output, earlierFile());
            BackgroundProcess render(argv, dir, environmentWith({}));
            const std::optional<int> status = render.wait(120s);
            ASSERT_TRUE(status.has_value());
            EXPECT_TRUE(exitedWith(*status, 1)) << describeWaitStatus(*status);
            EXPECT_TRUE(readFile(dir / renderer.output) == earlierFile());
            EXPECT_EQ(otherFiles(dir, renderer.output), std::vector<std::string>{});
            checkConsole(renderer, render.out(), render.err(), fault.reason);
        }
    }
}

}  // namespace
