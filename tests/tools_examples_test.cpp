// The example songs of the guides compile in every arrangement, use every kind with code and
// draw no warnings.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "song/machine_kinds.h"
#include "support/files.h"
#include "support/song_sources.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/language/sample_encoding.h"

// Both arrangements must compile cleanly to six named machines, and compiling with no arrangement
// chosen must fail with the hint to pick one.
TEST(ToolsCompile, TheFormatGuideExampleCompilesInBothArrangements) {
    const std::string example = formatExample();
    ASSERT_FALSE(example.empty());
    for (const char* arrangement : {"full", "short"}) {
        const CompiledSong compiled = compileOrFail(example, arrangement);
        EXPECT_TRUE(compiled.warnings.empty());
        EXPECT_EQ(compiled.machineNames.size(), 6u);
    }
    EXPECT_NE(compileError(example).find("choose one with --arrangement"), std::string::npos);
}

TEST(ToolsCompile, TheGuideExampleUsesEveryMachineKindWithoutWarnings) {
    const std::string guide = guideExample();
    ASSERT_FALSE(guide.empty());
    TempDir dir;
    std::filesystem::create_directory(dir / "samples");
    // The guide example loads samples/voice.wav, so a 5,000-sample sine with amplitude 3,000 is
    // written there before compiling.
    std::vector<int16_t> voice(5000);
    for (size_t i = 0; i < voice.size(); ++i) voice[i] = static_cast<int16_t>(3000 * std::sin(0.05 * static_cast<double>(i)));
    writeFile(dir / "samples" / "voice.wav", makePcmWav(voice, kSampleRate));
    for (const char* arrangement : {"full", "short"}) {
        SCOPED_TRACE(arrangement);
        const CompiledSong compiled = compileOrFail(guide, arrangement, dir.path().string());
        EXPECT_TRUE(compiled.warnings.empty());
        std::set<MachineType> kinds(compiled.song.machineTypes.begin(), compiled.song.machineTypes.end());
        // Kind numbers start at 1, and a kind counts only if hasMachineBlock accepts it; each such
        // kind must appear among the compiled song's machines.
        for (int number = 1; number < kMachineTypeCount; ++number) {
            const auto type = static_cast<MachineType>(number);
            if (hasMachineBlock(type)) {
                EXPECT_TRUE(kinds.count(type)) << kindName(type);
            }
        }
        // The song also goes through the checks the tool runs on images, so a warning that only
        // those checks find fails the test too.
        LoadedImage loaded;
        loaded.bytes = writeSongImage(compiled.song);
        loaded.song = compiled.song;
        loaded.machineNames = compiled.machineNames;
        const std::vector<std::string> warnings = staticWarnings(loaded);
        // The message after << is built only when the expectation fails, so front() is read only
        // when warnings is not empty.
        EXPECT_TRUE(warnings.empty()) << warnings.front();
    }
}
