// Samples encoded by the compiler: GSM 6.10 in the wave packing, decoded alike by the player's
// decoder and by independent tools, and played back by a compiled song.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/engine.h"
#include "machines/gsm_codec.h"
#include "support/files.h"
#include "support/renders.h"
#include "support/song_sources.h"
#include "tools/songtool/language/sample_encoding.h"

namespace {

// A voice-like test signal: two partials with a moving pitch and a little deterministic noise.
std::vector<int16_t> testSignal(size_t count) {
    // The first partial's frequency term grows with t, so its pitch rises as time passes; the
    // second stays at 1130 Hz. The noise term is noise >> 20, the top 12 bits (0 to 4095), minus
    // 2048, so it is roughly centred. The peak stays below 9000 + 4000 + 2048 = 15048, well inside
    // int16.
    std::vector<int16_t> pcm(count);
    uint32_t noise = 1;
    for (size_t i = 0; i < count; ++i) {
        // A linear congruential step; uint32_t arithmetic wraps modulo 2^32, so the sequence is
        // the same on every platform.
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / kSampleRate;
        const double v = 9000 * std::sin(2 * M_PI * (180 + 60 * t) * t) + 4000 * std::sin(2 * M_PI * 1130 * t) +
                         static_cast<double>(noise >> 20) - 2048;
        pcm[i] = static_cast<int16_t>(v);
    }
    return pcm;
}

// A WAV file of format 49 around the record's data, as the codec tools read it.
std::vector<uint8_t> gsmWaveFile(const SampleRecord& record) {
    // Size fields are little-endian. The RIFF size is left at zero here and patched once the total
    // length is known; the fmt chunk declares 20 bytes for the format written after it.
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 20, 0, 0, 0};
    uint8_t format[CodecFormat::kBytes];
    record.codecFormat.write(format);
    file.insert(file.end(), format, format + CodecFormat::kBytes);
    const uint32_t size = static_cast<uint32_t>(record.data.size());
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    // Writes the data chunk length least significant byte first.
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(size >> (8 * i)));
    file.insert(file.end(), record.data.begin(), record.data.end());
    // The RIFF size counts everything after its own 8-byte header ("RIFF" and the size field).
    const uint32_t riff = static_cast<uint32_t>(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    return file;
}

std::vector<int16_t> decodeWithPlayer(const SampleRecord& record) {
    // decodedSize is in bytes, two per 16-bit sample, so it is halved for the buffer, which is
    // then shrunk to the count that decodeGsmWave returns.
    std::vector<int16_t> out(record.decodedSize / 2);
    out.resize(decodeGsmWave(record.codecFormat, record.data.data(), record.data.size(), out.data(), out.size()));
    return out;
}

}  // namespace

TEST(ToolsSamples, EncodedBlocksDecodeCloseToTheInput) {
    // 20 × 320 − 100 = 6300 samples, so the twentieth block holds 220 real samples and 100 of
    // padding.
    const std::vector<int16_t> pcm = testSignal(20 * 320 - 100);   // the last block padded with silence
    const SampleRecord record = encodeGsmSample(pcm, 3);
    EXPECT_EQ(record.slot, 3);
    // Each 320-sample block packs into 65 bytes (20 × 65 = 1300), and it decodes to 640 bytes of
    // 16-bit samples.
    EXPECT_EQ(record.data.size(), 20u * 65);
    EXPECT_EQ(record.decodedSize, 20u * 640);
    // The GSM 6.10 wave format fields: tag 49, one channel, 22,050 Hz, 22050 × 65 / 320 = 4478.9
    // truncated to 4478 bytes per second, block alignment 65, 0 bits per sample, 2 extra bytes,
    // 320 samples per block.
    EXPECT_EQ(record.codecFormat, (CodecFormat{49, 1, 22050, 4478, 65, 0, 2, 320}));
    const std::vector<int16_t> decoded = decodeWithPlayer(record);
    // The decoded length includes the padding: 6400 samples, not 6300.
    ASSERT_EQ(decoded.size(), 20u * 320);
    // A lossy codec: the decoded sound follows the input closely (correlation), not exactly.
    double dot = 0, inputEnergy = 0, outputEnergy = 0;
    // Only the input's length is summed, so the padded tail is left out. The ratio is the
    // normalized correlation, where 1 means the same shape.
    for (size_t i = 0; i < pcm.size(); ++i) {
        dot += static_cast<double>(pcm[i]) * decoded[i];
        inputEnergy += static_cast<double>(pcm[i]) * pcm[i];
        outputEnergy += static_cast<double>(decoded[i]) * decoded[i];
    }
    EXPECT_GT(dot / std::sqrt(inputEnergy * outputEnergy), 0.9);
    // An empty sample has no blocks.
    EXPECT_TRUE(encodeGsmSample({}, 0).data.empty());
}

TEST(ToolsSamples, FfmpegDecodesTheBlocksBitForBitLikeThePlayer) {
    // Skipped rather than failed where ffmpeg is absent.
    if (!toolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    const SampleRecord record = encodeGsmSample(testSignal(64 * 320), 0);
    writeFile(dir / "gsm.wav", gsmWaveFile(record));
    // ffmpeg decodes the wave to headerless little-endian 16-bit samples in out.raw.
    const CommandResult result = runCommand("ffmpeg -v error -y -i gsm.wav -f s16le -acodec pcm_s16le out.raw", dir.path());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<uint8_t> raw = readFile(dir / "out.raw");
    const std::vector<int16_t> ours = decodeWithPlayer(record);
    ASSERT_EQ(raw.size(), ours.size() * 2);
    for (size_t i = 0; i < ours.size(); ++i) {
        // Rebuilds each little-endian sample from its two bytes.
        const int16_t theirs = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
        ASSERT_EQ(theirs, ours[i]) << "sample " << i;
    }
}

TEST(ToolsSamples, SoxEncodesTheSameBytes) {
    if (!toolAvailable("sox")) GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    // Exactly 30 blocks, so no padding is involved.
    const std::vector<int16_t> pcm = testSignal(30 * 320);
    writeFile(dir / "in.wav", makePcmWav(pcm, kSampleRate));
    // sox encodes the same PCM as GSM full rate. Its header may differ, so only the data bytes at
    // the end of its file are compared with the compiler's.
    const CommandResult result = runCommand("sox in.wav -e gsm-full-rate gsm.wav", dir.path());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<uint8_t> file = readFile(dir / "gsm.wav");
    const std::vector<uint8_t> data = encodeGsmSample(pcm, 0).data;
    ASSERT_GE(file.size(), data.size());
    // The data chunk ends the file.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.end() - static_cast<long>(data.size())));
}

TEST(ToolsSamples, ACompiledSamplerPlaysTheDecodedSampleAtItsPitch) {
    // The compiler reads its files through the reader it is given: here from memory.
    const std::vector<int16_t> pcm = testSignal(2000);
    // Records every path the compiler asks for, to check that the sample is read exactly once.
    std::vector<std::string> asked;
    const FileReader memory = [&](const std::string& path) -> std::variant<std::vector<uint8_t>, std::string> {
        asked.push_back(path);
        // Only this path is served; any other path returns the error string, which the compiler
        // reports.
        if (path == "song/voice.wav") return makePcmWav(pcm, kSampleRate);
        return std::string("not in memory");
    };
    const std::string source = R"(bpm = 137
tpb = 4

[[machine]]
name = "voice"
kind = "qrb_sampler"
samples = ["voice.wav"]

[graph]
connections = ["voice -> Master"]

[patterns.say]
columns = "note slot volume"
lines = '''
C-4 0 .
'''

[arrangement.main]
ticks = 2
voice = ["1 say"]
)";
    // The base directory "song" joined with the sample name gives the path song/voice.wav that the
    // reader serves.
    auto result = compileSongText(source, "song.toml", SourceFiles{"song", memory}, "");
    ASSERT_TRUE(std::holds_alternative<CompiledSong>(result)) << std::get<SourceError>(result).describe();
    const CompiledSong& compiled = std::get<CompiledSong>(result);
    EXPECT_EQ(compiled.sampleFiles, std::vector<std::string>{"song/voice.wav"});
    EXPECT_EQ(asked, std::vector<std::string>{"song/voice.wav"});
    // With the base "elsewhere" the reader fails, and the error is reported at the sample's name
    // in the source.
    auto missing = compileSongText(source, "song.toml", SourceFiles{"elsewhere", memory}, "");
    ASSERT_TRUE(std::holds_alternative<SourceError>(missing));
    EXPECT_EQ(std::get<SourceError>(missing).describe(), "song.toml:7:12: sample voice.wav: not in memory");

    const std::vector<uint8_t> image = writeSongImage(compiled.song);
    const std::vector<int16_t> decoded = decodeWithPlayer(compiled.song.blocks[1]->samples[0]);
    // 2000 samples need 7 blocks (6 × 320 = 1920 is too few), so 7 × 320 = 2240 samples decode.
    ASSERT_EQ(decoded.size(), 7u * 320);
    // The engine plays the image as read back, not the compiler's description.
    const auto engine = startEngine(std::get<SongDescription>(readSongImage(image)));
    const std::vector<float> block = mixOfNextTick(*engine);
    // C-4 plays a 22,050 Hz sample at half a sample per frame and full level (volume 0):
    // every even frame is a decoded sample, until the sample ends (2 × 2,240 frames).
    for (int frame = 0; frame < engine->framesPerTick(); frame += 2) {
        const size_t k = static_cast<size_t>(frame / 2);
        // Decoded samples are scaled by 1/32767, and frames past the sample's end must be silent.
        const float expected = k < decoded.size() ? static_cast<float>(decoded[k] / 32767.0) : 0.0f;
        ASSERT_EQ(block[2 * frame], expected) << "frame " << frame;
        ASSERT_EQ(block[2 * frame + 1], expected) << "frame " << frame;
    }
}

TEST(ToolsSamples, SampleFilesOtherThanMono16BitAt22050AreRefused) {
    const std::vector<int16_t> pcm(100, 0);
    std::vector<uint8_t> stereo = makePcmWav(pcm, 22050);
    // The patches assume the canonical 44-byte PCM header: offset 22 is the channel count and
    // offset 34 the bits per sample.
    stereo[22] = 2;
    std::vector<uint8_t> eightBit = makePcmWav(pcm, 22050);
    eightBit[34] = 8;
    // 200 int16 samples make 400 bytes, which hold 100 four-byte floats once the tag (offset 20),
    // block alignment (32) and bit depth (34) say so.
    std::vector<uint8_t> floats = makePcmWav(std::vector<int16_t>(200, 0), 22050);   // 100 frames of 32-bit float
    floats[20] = 3;
    floats[32] = 4;
    floats[34] = 32;
    std::vector<uint8_t> truncated = makePcmWav(pcm, 22050);
    // Dropping 10 bytes leaves fewer data bytes than the data chunk declares.
    truncated.resize(truncated.size() - 10);
    std::vector<uint8_t> shortFormat = makePcmWav(pcm, 22050);
    shortFormat[16] = 8;   // a format chunk too short for its fields
    const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
        {stereo, "2 channels; samples must be 16-bit PCM, mono, 22,050 frames per second"},
        {makePcmWav(pcm, 44100), "44100 frames per second"},
        {eightBit, "8-bit"},
        {floats, "32 bit float (not PCM)"},
        {truncated, "the data chunk is cut short (file truncated)"},
        {shortFormat, "a broken sound file: "},
        {std::vector<uint8_t>(40, 'x'), "not a WAV file"},
    };
    for (const auto& [bytes, message] : cases) {
        const auto result = parseSampleWav(bytes);
        // Each bad file must be refused with a message that contains the expected phrase.
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << message;
        EXPECT_NE(std::get<std::string>(result).find(message), std::string::npos) << message << ": " << std::get<std::string>(result);
    }
    // An unchanged file is accepted and gives back all 100 samples.
    const auto good = parseSampleWav(makePcmWav(pcm, 22050));
    ASSERT_TRUE(std::holds_alternative<std::vector<int16_t>>(good));
    EXPECT_EQ(std::get<std::vector<int16_t>>(good).size(), 100u);
}

TEST(ToolsSamples, FeedsKeepTheEffectsAfterASamplerRunning) {
    // A loop behind a sampler: it repeats what it captured for as long as the sampler feeds it.
    const FileReader memory = [](const std::string&) -> std::variant<std::vector<uint8_t>, std::string> {
        // Every requested file is 640 samples held at 8000, whatever its name.
        return makePcmWav(std::vector<int16_t>(640, 8000), kSampleRate);
    };
    const std::string source = R"(bpm = 137
tpb = 4

[[machine]]
name = "voice"
kind = "qrb_sampler"
tracks = 2
samples = ["v.wav"]

[[machine]]
name = "loop"
kind = "qrb_glitch"
params = { loopLength = 5, loopDirection = 0 }

[graph]
connections = ["voice -> loop", "loop -> Master"]

[patterns.say]
columns = "note"
lines = '''
C-4
'''

[patterns.keep]
columns = "note note2 volume2"
lines = '''
feed  feed  .
...   feed  200
'''

[patterns.start]
columns = "glitchTrigger"
lines = '''
2
'''

[section.s]
ticks = 5
voice = ["1 say", "KEEP"]
loop = ["1 start"]

[arrangement.main]
sections = ["s +2"]
ticks = 5
)";
    // Replaces the four-letter KEEP placeholder with the voice's second placement, so the same
    // song compiles with and without the feed pattern.
    auto compile = [&](const std::string& keep) {
        std::string text = source;
        text.replace(text.find("KEEP"), 4, keep);
        auto result = compileSongText(text, "song.toml", SourceFiles{"", memory}, "");
        if (auto* error = std::get_if<SourceError>(&result)) ADD_FAILURE() << error->describe();
        return std::get<CompiledSong>(result);
    };
    const CompiledSong fed = compile("@1 keep");
    EXPECT_TRUE(fed.warnings.empty()) << fed.warnings.front();
    // Ticks 1 and 2: C-4 (not transposed) on slot 255 on track 1, on track 2 with its volume.
    const MachineBlock& voice = *fed.song.blocks[1];
    const auto row = [&voice](int tick) { return std::vector<uint8_t>(voice.rows.begin() + tick * 10, voice.rows.begin() + tick * 10 + 10); };
    // Two tracks of five bytes each make a 10-byte row. Both tracks get note 0x41 and slot 255,
    // with volume 0 on the first.
    EXPECT_EQ(row(1), (std::vector<uint8_t>{0x41, 255, 0, 0, 0, 0x41, 255, 0, 0, 0}));
    // On tick 2 only track 2 feeds, with volume 200, and track 1 stays empty.
    EXPECT_EQ(row(2), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0x41, 255, 200, 0, 0}));
    EXPECT_EQ(row(0)[0], 0x43);   // the real note is transposed
    EXPECT_EQ(voice.lastRow, 4);  // worked up to tick 3: the last feed, on tick 2, and a tick of slack

    // The 640 samples last 1,280 frames of the first tick; the loop goes on where the sampler feeds it.
    const auto loudness = [](const CompiledSong& compiled) {
        const auto engine = startEngine(compiled.song);
        std::vector<float> peaks;
        // Only the first four ticks are measured, and the peak of each tick's mix is kept.
        for (int tick = 0; tick < 4; ++tick) {
            const std::vector<float> mix = mixOfNextTick(*engine);
            peaks.push_back(*std::max_element(mix.begin(), mix.end()));
        }
        return peaks;
    };
    const std::vector<float> withFeeds = loudness(fed);
    const std::vector<float> without = loudness(compile("1 say"));
    // With feeds the loop still sounds on ticks 1 and 2, after the sample ended within tick 0, and
    // falls silent on tick 3. Without them it is already silent on tick 1.
    EXPECT_GT(withFeeds[1], 0.1f);
    EXPECT_GT(withFeeds[2], 0.1f);
    EXPECT_EQ(withFeeds[3], 0.0f);
    EXPECT_EQ(without[1], 0.0f);
}

TEST(ToolsSamples, FeedBelongsToASamplerNoteWithoutASlot) {
    const std::string machines = R"(bpm = 137
tpb = 4
[[machine]]
name = "voice"
kind = "qrb_sampler"
[[machine]]
name = "lead"
kind = "qrb_monsta"
[patterns.p]
columns = "COLUMNS"
lines = '''
LINE
'''
[arrangement.main]
ticks = 1
MACHINE = ["1 p"]
)";
    const auto error = [&machines](const std::string& columns, const std::string& line, const std::string& machine) {
        std::string text = machines;
        // Each find runs on the text as already changed; the lengths 7, 4 and 7 match the
        // placeholders COLUMNS, LINE and MACHINE.
        text.replace(text.find("COLUMNS"), 7, columns).replace(text.find("LINE"), 4, line).replace(text.find("MACHINE"), 7, machine);
        return compileError(text);
    };
    EXPECT_EQ(error("note", "feed", "lead"), "test.toml:12:1: \"feed\" is a sampler's cell: it keeps the effects after a qrb_sampler running");
    EXPECT_EQ(error("note slot", "feed 3", "voice"), "test.toml:12:6: a feed plays no sample: leave the slot cell of its line empty");
    // An empty string means the source compiled, so a bare feed on a sampler is accepted.
    EXPECT_EQ(error("note", "feed", "voice"), "");
    // A real note on an empty slot is still a likely mistake.
    EXPECT_EQ(compileOrFail(machines.substr(0, machines.find("[patterns.p]")) +
                            "[patterns.p]\ncolumns = \"note slot\"\nlines = '''\nC-4 3\n'''\n[arrangement.main]\nticks = 1\nvoice = [\"1 p\"]\n")
                  .warnings.size(),
              1u);
}
