// The examples as their users run them: sync.c's beats at the frames worked by hand, and the
// loudness script's bars against songtool.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>

#include "lib_support.h"
#include "support/files.h"

namespace {

// At 137 bpm and 4 ticks a beat a tick is 2,646,000 / 548 = 4,828 frames (rounded down), a beat
// 4 × 4,828 = 19,312, a bar 77,248.
TEST(LibraryExamples, SyncPrintsTheBeatsWhereTheyAreHeard) {
    // The beats listed stop before the 2.2 argument: the sixth beat is at frame 96,560 (0:02.190),
    // and the seventh would be at 115,872 (0:02.627).
    const CommandResult sync = runCommand(std::string(SYNC_EXAMPLE_PATH) + " " + shellQuote(imagePath(Piece::Full)) + " 2.2", ".");
    ASSERT_EQ(sync.exitCode, 0) << sync.err;
    // Times are frames over 44,100, rounded to milliseconds; for example, 19,312 / 44,100 = 0.4379
    // prints as 0:00.438.
    EXPECT_EQ(sync.out,
              "frame 0  0:00.000  bar 1 beat 1\n"
              "frame 19312  0:00.438  bar 1 beat 2\n"
              "frame 38624  0:00.876  bar 1 beat 3\n"
              "frame 57936  0:01.314  bar 1 beat 4\n"
              "frame 77248  0:01.752  bar 2 beat 1\n"
              "frame 96560  0:02.190  bar 2 beat 2\n");
}

TEST(LibraryExamples, LoudnessPerBarCoversEveryBarAndFindsSongtoolsPeak) {
#ifdef LANTERN_SANITIZED
    GTEST_SKIP() << "Python cannot load a sanitized library";
#endif
    // The test is skipped unless the interpreter exists and can also import numpy.
    if (!toolAvailable("/usr/bin/python3") || runCommand("/usr/bin/python3 -c 'import numpy'", ".").exitCode != 0) {
        GTEST_SKIP() << "needs Debian's python3 with python3-numpy (scripts/install-deps.sh)";
    }
    const std::string image = shellQuote(imagePath(Piece::Compo));
    const CommandResult script = runCommand(std::string("/usr/bin/python3 ") + EXAMPLES_DIR + "/loudness_per_bar.py " + image +
                                                " --library " + shellQuote(LANTERN_LIBRARY_PATH),
                                            ".");
    ASSERT_EQ(script.exitCode, 0) << script.err;
    std::istringstream lines(script.out);
    std::string line;
    // The first line is the column header; every later line is one bar.
    std::getline(lines, line);
    EXPECT_EQ(line, "bar  peak dBFS  RMS dBFS");
    int bars = 0;
    double loudestPeak = -INFINITY;
    while (std::getline(lines, line)) {
        int bar = 0;
        double peak = 0, rms = 0;
        // A line that does not give exactly three numbers stops the test and is printed.
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %lf %lf", &bar, &peak, &rms), 3) << line;
        // Bars must be numbered 1, 2, 3 … in order, so none is skipped or repeated.
        EXPECT_EQ(bar, ++bars);
        EXPECT_LE(rms, peak);
        loudestPeak = std::max(loudestPeak, peak);
    }
    // 2,144 / 16 = 134 exactly, so there is no partial bar.
    EXPECT_EQ(bars, 134);  // 2,144 ticks of 16 a bar (songtool info)

    const CommandResult check = runCommand(std::string(SONGTOOL_PATH) + " check " + image, ".");
    ASSERT_EQ(check.exitCode, 0) << check.err;
    std::smatch peak;
    ASSERT_TRUE(std::regex_search(check.out, peak, std::regex(R"(peak (-?[\d.]+) dBFS)"))) << check.out;
    // The loudest bar's peak must equal songtool's peak for the whole song, within 0.005 dB.
    EXPECT_NEAR(loudestPeak, std::stod(peak[1]), 0.005);
}

}  // namespace
