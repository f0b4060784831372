// The library renders the offline render's bytes, whatever the calls: odd frame counts, seeks
// anywhere (with and without the audio kept), floats, two threads, two handles at once.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <thread>

#include "lib_support.h"
#include "support/files.h"

namespace {

constexpr int64_t kTickFrames = 4828;  // 2,646,000 / (137 bpm × 4 ticks per beat)
constexpr int64_t kBarFrames = 16 * kTickFrames;

// What songtool info says of an image: its length, and the bar numbers of its timeline's ruler
// at the first tick of their columns.
struct InfoTimeline {
    int ticks = 0;
    int64_t frames = 0;
    std::map<int, int> barAtTick;
};

InfoTimeline songtoolInfo(const std::string& image) {
    const CommandResult info = runCommand(std::string(SONGTOOL_PATH) + " info " + shellQuote(image), ".");
    EXPECT_EQ(info.exitCode, 0) << info.err;
    InfoTimeline timeline;
    std::smatch match;
    const std::regex length(R"(length +(\d+) ticks, ([\d.]+) bars, \S+ \((\d+) frames\))");
    EXPECT_TRUE(std::regex_search(info.out, match, length)) << info.out;
    timeline.ticks = std::stoi(match[1]);
    const int ticksPerBar = static_cast<int>(timeline.ticks / std::stod(match[2]) + 0.5);
    timeline.frames = std::stoll(match[3]);
    const std::regex columns(R"(one column per (\d+) bar)");
    EXPECT_TRUE(std::regex_search(info.out, match, columns));
    const int barsPerColumn = std::stoi(match[1]);
    const std::regex ruler(R"(\n  bar {12}( .*)\n)");
    EXPECT_TRUE(std::regex_search(info.out, match, ruler));
    const std::string marks = match[1];
    for (size_t column = 1; column < marks.size(); ++column) {
        if (!std::isdigit(static_cast<unsigned char>(marks[column])) || marks[column - 1] != ' ') continue;
        const int tick = static_cast<int>(column - 1) * barsPerColumn * ticksPerBar;
        timeline.barAtTick[tick] = std::stoi(marks.substr(column));
    }
    EXPECT_GE(timeline.barAtTick.size(), 5u);
    return timeline;
}

struct WholeRender {
    Piece piece;
    int keepAudio;
};

void PrintTo(const WholeRender& render, std::ostream* out) {
    *out << (render.piece == Piece::Compo ? "compo" : "full") << (render.keepAudio ? ", audio kept" : ", no audio kept");
}

class WholePiece : public testing::TestWithParam<WholeRender> {};

// The whole piece in odd frame counts: its bytes are the players' render, and the position
// before every call agrees with the frames written and with songtool info's bars.
TEST_P(WholePiece, RendersTheFixtureAndCountsBarsAsSongtoolInfo) {
    const WholeRender param = GetParam();
    const InfoTimeline info = songtoolInfo(imagePath(param.piece));
    const Song song = openPiece(param.piece, param.keepAudio, 1, 64 << 20);
    ASSERT_TRUE(song);
    ASSERT_EQ(lantern_length_frames(song.get()), info.frames);
    ASSERT_EQ(lantern_tick_count(song.get()), info.ticks);

    // Frames where the position is worked by hand: 137 bpm, 4 ticks a beat, 4 beats a bar.
    struct Expected {
        int tick, bar, beat;
    };
    std::map<int64_t, Expected> stops = {{19312, {4, 1, 2}}, {77247, {15, 1, 4}}, {77248, {16, 2, 1}}};
    for (const auto& [tick, bar] : info.barAtTick) stops[lantern_tick_frame(song.get(), tick)] = {tick, bar, 1};
    stops[info.frames] = {info.ticks, info.ticks / 16 + 1, 1};

    const int counts[] = {1, 7, 4827, 4829, 65536, 3, 44100};
    std::vector<int16_t> samples(static_cast<size_t>(2 * info.frames));
    int64_t done = 0;
    for (size_t call = 0;; ++call) {
        lantern_position at{};
        ASSERT_EQ(lantern_get_position(song.get(), &at), LANTERN_OK);
        ASSERT_EQ(at.frame, done);
        ASSERT_EQ(at.tick, lantern_frame_tick(song.get(), done));
        if (const auto stop = stops.find(done); stop != stops.end()) {
            EXPECT_EQ(at.tick, stop->second.tick) << "frame " << done;
            EXPECT_EQ(at.bar, stop->second.bar) << "frame " << done;
            EXPECT_EQ(at.beat, stop->second.beat) << "frame " << done;
            EXPECT_EQ(at.bpm, 137);
            EXPECT_EQ(at.tpb, 4);
            EXPECT_DOUBLE_EQ(at.seconds, done / 44100.0);
        }
        if (done == info.frames) break;
        // Each call ends at the next stop at the latest, so that the position is seen there.
        const int64_t next = stops.upper_bound(done)->first;
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(counts[call % std::size(counts)], next - done));
        const int32_t n = lantern_render(song.get(), samples.data() + 2 * done, count);
        ASSERT_EQ(n, count) << lantern_last_error(song.get());
        done += n;
    }
    int16_t spare[2];
    EXPECT_EQ(lantern_render(song.get(), spare, 1), 0);
    EXPECT_EQ(wavHash(samples), fixtureHash(renderName(param.piece)));
}

INSTANTIATE_TEST_SUITE_P(Pieces, WholePiece, testing::Values(WholeRender{Piece::Compo, 1}, WholeRender{Piece::Full, 0}),
                         [](const auto& info) { return info.param.piece == Piece::Compo ? "CompoKeepingAudio" : "FullWithoutAudio"; });

class Seeks : public testing::TestWithParam<int> {};

// Seeks back, forward past what has been passed, to mid-tick frames, to tick starts, to 0 and
// to the end: what follows each is the offline render from that frame.
TEST_P(Seeks, GiveTheOfflineRenderFromTheFrame) {
    const std::vector<uint8_t> image = pieceImage(Piece::Compo);
    const std::vector<int16_t> offline = offlinePrefix(image, 27 * kBarFrames);
    const Song song = openImage(image, GetParam());
    ASSERT_TRUE(song);
    const int64_t length = lantern_length_frames(song.get());
    struct Step {
        int64_t seek;  // -1: none
        int64_t frames;
    };
    const Step steps[] = {
        {-1, 10007},                          // from the start
        {5000, 20000},                        // back, into a tick
        {20 * kBarFrames + 1234, 9000},       // forward, past what has been passed
        {4 * kBarFrames, 3 * kTickFrames + 5},  // back to a bar start
        {24 * kBarFrames + 1, kBarFrames + 11},  // forward again, one frame into a bar
        {kTickFrames - 1, 2},                 // across a tick's end
        {0, 100},
    };
    int64_t position = 0;
    for (const Step& step : steps) {
        if (step.seek >= 0) {
            ASSERT_EQ(lantern_seek_frame(song.get(), step.seek), LANTERN_OK) << lantern_last_error(song.get());
            position = step.seek;
        }
        lantern_position at{};
        lantern_get_position(song.get(), &at);
        ASSERT_EQ(at.frame, position);
        const std::vector<int16_t> got = render(song.get(), step.frames, 4099);
        ASSERT_TRUE(got == slice(offline, position, step.frames)) << "from frame " << position;
        position += step.frames;
    }
    ASSERT_EQ(lantern_seek_frame(song.get(), length), LANTERN_OK);
    int16_t spare[2];
    EXPECT_EQ(lantern_render(song.get(), spare, 1), 0);
    lantern_position end{};
    lantern_get_position(song.get(), &end);
    EXPECT_EQ(end.frame, length);
    EXPECT_EQ(end.tick, lantern_tick_count(song.get()));
    // The audio kept: 4 bytes a frame up to where the song was passed (bar 26), in whole chunks.
    if (GetParam() == 1) {
        EXPECT_GE(lantern_memory_bytes(song.get()), 4 * 26 * kBarFrames);
    }
}

INSTANTIATE_TEST_SUITE_P(KeepAudio, Seeks, testing::Values(1, 0),
                         [](const auto& info) { return info.param ? "KeepingAudio" : "WithoutAudio"; });

// Floats are the 16-bit samples over 32,768, call for call.
TEST(LibraryRender, FloatsAreTheSamplesOver32768) {
    const Song ints = openPiece(Piece::Compo), floats = openPiece(Piece::Compo);
    ASSERT_TRUE(ints && floats);
    std::vector<int16_t> pcm(2 * 9001);
    std::vector<float> values(2 * 9001);
    for (int32_t frames : {1, 9001, 4828, 333}) {
        ASSERT_EQ(lantern_render(ints.get(), pcm.data(), frames), frames);
        ASSERT_EQ(lantern_render_float(floats.get(), values.data(), frames), frames);
        for (int i = 0; i < 2 * frames; ++i) ASSERT_EQ(values[i], pcm[i] / 32768.0f) << i;
    }
}

// Handles are independent: two at once on two threads, and one with a render thread of its own,
// give the bytes of one alone.
TEST(LibraryRender, TwoHandlesOnTwoThreadsAndTwoRenderThreadsGiveTheSameBytes) {
    const std::vector<uint8_t> image = pieceImage(Piece::Compo);
    const int64_t frames = 12 * kBarFrames;
    const std::vector<int16_t> alone = offlinePrefix(image, frames);
    std::vector<int16_t> first, second, pipelined;
    std::thread a([&] { first = render(openImage(image, 1).get(), frames, 1000); });
    std::thread b([&] { second = render(openImage(image, 0).get(), frames, 7777); });
    a.join();
    b.join();
    pipelined = render(openImage(image, 1, 2).get(), frames, 2048);
    EXPECT_TRUE(first == alone);
    EXPECT_TRUE(second == alone);
    EXPECT_TRUE(pipelined == alone);
}

}  // namespace
