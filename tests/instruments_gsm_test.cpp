// GSM 6.10 wave decoding: agreement with an independent decoder, format checks, bounds.
#include <gtest/gtest.h>

#include <cstring>

#include "machines/gsm_codec.h"
#include "support/files.h"
#include "support/gsm_samples.h"

namespace {

struct WaveFile {
    std::vector<uint8_t> fmt;
    std::vector<uint8_t> data;
};

// The "fmt " and "data" chunks of a RIFF/WAVE file.
WaveFile readWaveChunks(const std::vector<uint8_t>& file) {
    WaveFile wave;
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::string id(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + 4);
        uint32_t size = 0;
        std::memcpy(&size, file.data() + at + 4, 4);
        const size_t end = std::min(file.size(), at + 8 + size);
        std::vector<uint8_t> body(file.begin() + static_cast<long>(at) + 8, file.begin() + static_cast<long>(end));
        if (id == "fmt ") wave.fmt = body;
        if (id == "data") wave.data = body;
        at += 8 + size + (size & 1);
    }
    return wave;
}

int run(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()); }

}  // namespace

TEST(GsmCodec, DecodesSoxEncodedFilesExactlyLikeFfmpeg) {
    if (!toolAvailable("sox") || !toolAvailable("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg is not installed";
    const TempDir dir;
    // 64 blocks of 320 samples: a whole number of blocks, so both decoders see the same data.
    // Levels stay below the codec's overload: on a frame whose output saturates, libgsm and
    // ffmpeg saturate differently and part ways for about a frame (seen with loud noise).
    const std::vector<std::string> signals = {"sine 100-5000", "whitenoise vol 0.5", "square 220 vol 0.3"};
    for (size_t k = 0; k < signals.size(); ++k) {
        SCOPED_TRACE(signals[k]);
        const auto pcm = dir / ("in" + std::to_string(k) + ".wav");
        const auto gsmFile = dir / ("gsm" + std::to_string(k) + ".wav");
        const auto reference = dir / ("ref" + std::to_string(k) + ".raw");
        ASSERT_EQ(run("sox -R -r 22050 -n -c 1 -b 16 " + pcm.string() + " synth 20480s " + signals[k]), 0);
        ASSERT_EQ(run("sox " + pcm.string() + " -e gsm-full-rate " + gsmFile.string()), 0);
        ASSERT_EQ(run("ffmpeg -v error -y -i " + gsmFile.string() + " -f s16le -acodec pcm_s16le " +
                      reference.string()),
                  0);

        const WaveFile wave = readWaveChunks(readFile(gsmFile));
        ASSERT_GE(wave.fmt.size(), static_cast<size_t>(CodecFormat::kBytes));
        const CodecFormat format = CodecFormat::parse(wave.fmt.data());
        EXPECT_EQ(format.formatTag, 49);
        ASSERT_TRUE(format.isGsmWave());

        const std::vector<uint8_t> expectedBytes = readFile(reference);
        std::vector<int16_t> expected(expectedBytes.size() / 2);
        std::memcpy(expected.data(), expectedBytes.data(), expected.size() * 2);
        ASSERT_EQ(expected.size(), 20480u);

        std::vector<int16_t> decoded(gsmWaveCapacity(wave.data.size()));
        const size_t count = decodeGsmWave(format, wave.data.data(), wave.data.size(), decoded.data(), decoded.size());
        ASSERT_EQ(count, expected.size());
        EXPECT_EQ(decoded, expected);
    }
}

TEST(GsmCodec, RefusesEveryOtherPackingAndLeavesTheOutputAlone) {
    const std::vector<uint8_t> data = encodeGsmTone(2);
    auto with = [](auto change) {
        CodecFormat format = gsmFormat();
        change(format);
        return format;
    };
    const std::vector<CodecFormat> formats = {
        with([](CodecFormat& f) { f.formatTag = 1; }),       with([](CodecFormat& f) { f.formatTag = 50; }),
        with([](CodecFormat& f) { f.channels = 2; }),        with([](CodecFormat& f) { f.blockAlign = 33; }),
        with([](CodecFormat& f) { f.samplesPerBlock = 160; }), with([](CodecFormat& f) { f.samplesPerSecond = 0; }),
    };
    for (const CodecFormat& format : formats) {
        std::vector<int16_t> out(640, 7);
        EXPECT_EQ(decodeGsmWave(format, data.data(), data.size(), out.data(), out.size()), 0u);
        EXPECT_EQ(out, std::vector<int16_t>(640, 7));
    }
}

TEST(GsmCodec, DecodesWholeBlocksOnlyAndStopsAtTheCapacity) {
    std::vector<uint8_t> data = encodeGsmTone(3);
    std::vector<int16_t> full(960);
    ASSERT_EQ(decodeGsmWave(gsmFormat(), data.data(), data.size(), full.data(), full.size()), 960u);
    EXPECT_GT(*std::max_element(full.begin(), full.end()), 1000);

    // A trailing partial block gives nothing; the whole blocks before it decode as before.
    std::vector<uint8_t> partial(data.begin(), data.begin() + 65 * 2 + 40);
    EXPECT_EQ(gsmWaveCapacity(partial.size()), 640u);
    std::vector<int16_t> two(960, 7);
    ASSERT_EQ(decodeGsmWave(gsmFormat(), partial.data(), partial.size(), two.data(), two.size()), 640u);
    EXPECT_TRUE(std::equal(two.begin(), two.begin() + 640, full.begin()));
    EXPECT_EQ(two[640], 7);

    // A small capacity takes the first samples and writes nothing beyond them.
    std::vector<int16_t> small(400, 7);
    ASSERT_EQ(decodeGsmWave(gsmFormat(), data.data(), data.size(), small.data(), 399), 399u);
    EXPECT_TRUE(std::equal(small.begin(), small.begin() + 399, full.begin()));
    EXPECT_EQ(small[399], 7);

    EXPECT_EQ(decodeGsmWave(gsmFormat(), data.data(), 64, small.data(), small.size()), 0u);
    EXPECT_EQ(decodeGsmWave(gsmFormat(), data.data(), data.size(), small.data(), 0), 0u);
}

TEST(GsmCodec, KeepsDecoderStateFromBlockToBlock) {
    // Decoding block 2 on its own differs from decoding it after block 1: the codec carries
    // filter memory across blocks, so the stream must go through one handle.
    const std::vector<uint8_t> data = encodeGsmTone(2);
    std::vector<int16_t> both(640), second(320);
    decodeGsmWave(gsmFormat(), data.data(), data.size(), both.data(), both.size());
    decodeGsmWave(gsmFormat(), data.data() + 65, 65, second.data(), second.size());
    EXPECT_FALSE(std::equal(second.begin(), second.end(), both.begin() + 320));
}
