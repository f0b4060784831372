// songtool's audio outputs and loudness: formats by extension, float WAV before the 16-bit
// rounding, and EBU R 128 figures against worked values and another implementation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "support/files.h"
#include "support/song_sources.h"
#include "support/wav_files.h"

namespace {

const std::string kTool = shellQuote(SONGTOOL_PATH);
constexpr double kPi = 3.14159265358979323846;

// A song whose Master is pushed past full scale: a four-voice saw through a compressor's makeup gain.
const char* kLoudSong = R"(bpm = 137
tpb = 4
[[machine]]
name = "saw"
kind = "qrb_monsta"
[machine.params]
unisonVoices = 4
osc1Waveform = 2
osc1Level = 254
osc1Transpose = 128
osc2Waveform = 3
osc2Level = 254
osc2Transpose = 128
ampSustain = 254
ampHold = 10
filterEnvAmount = 128
lfoAmount = 128
panCentre = 128
[[machine]]
name = "boost"
kind = "qrb_comp"
params = { compThreshold = 254, compRatio = 1, compMakeup = 254 }
[graph]
connections = ["saw -> boost", "boost -> Master"]
[patterns.hold]
columns = "note"
lines = "A-3"
[arrangement.main]
bars = 1
saw = ["1 hold"]
)";

// 16-bit stereo 44,100 Hz WAV of a 1 kHz sine in both channels: `parts` of {seconds, dBFS}.
std::vector<uint8_t> sineWav(const std::vector<std::pair<double, double>>& parts) {
    std::vector<int16_t> samples;
    int64_t n = 0;
    for (const auto& [seconds, level] : parts) {
        const double amplitude = std::pow(10.0, level / 20.0) * 32768.0;
        for (int64_t end = n + static_cast<int64_t>(seconds * 44100); n < end; ++n) {
            const auto s = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * 1000.0 * static_cast<double>(n) / 44100.0)));
            samples.push_back(s);
            samples.push_back(s);
        }
    }
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                                 0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        file[4 + i] = static_cast<uint8_t>((data + 36) >> (8 * i));
        file[40 + i] = static_cast<uint8_t>(data >> (8 * i));
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    file.insert(file.end(), bytes, bytes + data);
    return file;
}

struct Figures {
    double integrated, range, truePeak, samplePeak;
};

// The figures of one line of songtool loudness ("whole", or a part's label).
std::optional<Figures> figuresOf(const std::string& report, const std::string& label) {
    size_t at = 0;
    while (at < report.size()) {
        const size_t end = std::min(report.find('\n', at), report.size());
        const std::string line = report.substr(at, end - at);
        at = end + 1;
        if (line.rfind(label + "  ", 0) != 0) continue;
        std::istringstream fields(line.substr(label.size()));
        std::string value[4], unit[4];
        for (int k = 0; k < 4; ++k) fields >> value[k] >> unit[k];
        if (!fields || unit[0] != "LUFS" || unit[1] != "LU" || unit[2] != "dBTP" || unit[3] != "dBFS") return std::nullopt;
        auto number = [](const std::string& text) { return text == "-inf" ? -HUGE_VAL : std::stod(text); };
        return Figures{number(value[0]), number(value[1]), number(value[2]), number(value[3])};
    }
    return std::nullopt;
}

// The integrated loudness in ffmpeg's ebur128 summary.
std::optional<double> ffmpegIntegrated(const std::string& log) {
    const size_t summary = log.rfind("Integrated loudness:");
    const size_t at = summary == std::string::npos ? summary : log.find("I:", summary);
    if (at == std::string::npos) return std::nullopt;
    return std::stod(log.substr(at + 2));
}

// A saw whose dry sound is all on the left and whose echo, a beat later, is all on the right:
// two channels that have little in common, so that swapped channels show.
const char* kStereoSong = R"(bpm = 137
tpb = 4
[master]
volume = 255
[[machine]]
name = "lead"
kind = "qrb_monsta"
[machine.params]
unisonVoices = 3
unisonDetune = 40
osc1Waveform = 2
osc1Level = 254
osc1Transpose = 128
osc2Waveform = 3
osc2Level = 254
osc2Transpose = 116
ampSustain = 200
ampRelease = 10
filterEnvAmount = 128
lfoAmount = 128
[[machine]]
name = "split"
kind = "qrb_delay"
params = { dryLeft = 254, dryRight = 0, echoLeft = 0, echoRight = 254, delayLeft = 43, delayRight = 57, feedbackLeft = 0, feedbackRight = 0 }
[graph]
connections = ["lead -> split", "split -> Master"]
[patterns.tune]
columns = "note"
lines = """
A-4
.
C-5
.
E-5
.
G-4
off
"""
[arrangement.a]
bars = 2
lead = ["1 tune x4"]
)";

const char* kInstallDeps = " is not installed: scripts/install-deps.sh installs it";

// One channel of interleaved stereo samples, from frame `from` on (frames before 0 read as 0).
std::vector<double> channel(const std::vector<int16_t>& samples, int which, long from = 0) {
    std::vector<double> values(samples.size() / 2);
    for (size_t i = 0; i < values.size(); ++i) {
        const long at = from + static_cast<long>(i);
        values[i] = at >= 0 && static_cast<size_t>(at) < values.size() ? samples[2 * static_cast<size_t>(at) + which] : 0.0;
    }
    return values;
}

// Pearson's correlation of the common length of two signals.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const size_t n = std::min(a.size(), b.size());
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
    ma /= static_cast<double>(n), mb /= static_cast<double>(n);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) ab += (a[i] - ma) * (b[i] - mb), aa += (a[i] - ma) * (a[i] - ma), bb += (b[i] - mb) * (b[i] - mb);
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

double rootMeanSquare(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v * v;
    return std::sqrt(sum / static_cast<double>(values.size()));
}

// The first frame of the left channel louder than a tenth of its peak.
long onset(const std::vector<int16_t>& samples) {
    int peak = 0;
    for (size_t i = 0; i < samples.size(); i += 2) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    for (size_t i = 0; i < samples.size(); i += 2) {
        if (std::abs(static_cast<int>(samples[i])) * 10 > peak) return static_cast<long>(i / 2);
    }
    return 0;
}

std::vector<int16_t> rawSamples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

class ToolsAudio : public ::testing::Test {
protected:
    CommandResult songtool(const std::string& arguments) { return runCommand(kTool + " " + arguments, dir.path()); }
    void writeText(const std::string& name, const std::string& text) {
        writeFile(dir / name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    TempDir dir;
};

}  // namespace

TEST_F(ToolsAudio, EachFormatDecodesToTheRender) {
    ASSERT_TRUE(toolAvailable("ffmpeg") && toolAvailable("ffprobe")) << "ffmpeg" << kInstallDeps;
    ASSERT_TRUE(toolAvailable("sox")) << "sox" << kInstallDeps;
    writeText("stereo.toml", kStereoSong);
    ASSERT_EQ(songtool("render stereo.toml -q -o ref.wav").exitCode, 0);
    const auto reference = parseWav(readFile(dir / "ref.wav"));
    ASSERT_TRUE(reference);
    // Opus takes 48,000 Hz: its decode is compared with sox's resampling of the render.
    ASSERT_EQ(runCommand("sox ref.wav -t raw -r 48000 ref48.raw", dir.path()).exitCode, 0);
    const std::vector<int16_t> at44 = pcm16Samples(*reference), at48 = rawSamples(readFile(dir / "ref48.raw"));
    ASSERT_GT(correlation(channel(at44, 0), channel(at44, 0)), 0.99);
    ASSERT_LT(std::abs(correlation(channel(at44, 0), channel(at44, 1))), 0.2) << "the channels must differ for the test to see a swap";

    struct Case {
        const char* file;
        const char* stream;   // codec, rate, channels as ffprobe gives them
        bool lossless;
    };
    const Case cases[] = {{"x.flac", "flac,44100,2", true}, {"X.FLAC", "flac,44100,2", true}, {"x.ogg", "vorbis,44100,2", false},
                          {"x.opus", "opus,48000,2", false}, {"x.mp3", "mp3,44100,2", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const CommandResult result = songtool(std::string("render stereo.toml -q -o ") + c.file);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const CommandResult probe = runCommand(std::string("ffprobe -v error -select_streams a:0 -show_entries "
                                                           "stream=codec_name,sample_rate,channels -of csv=p=0 ") + c.file, dir.path());
        EXPECT_EQ(probe.out, std::string(c.stream) + "\n") << probe.err;
        ASSERT_EQ(runCommand(std::string("ffmpeg -v error -y -i ") + c.file + " -f s16le -ac 2 decoded.raw", dir.path()).exitCode, 0);
        const std::vector<int16_t> decoded = rawSamples(readFile(dir / "decoded.raw"));
        const std::vector<int16_t>& expected = std::string(c.stream).find("48000") != std::string::npos ? at48 : at44;
        // The length of the render, to a few milliseconds of codec padding.
        EXPECT_NEAR(static_cast<double>(decoded.size()), static_cast<double>(expected.size()), 2 * 0.005 * 48000);
        if (c.lossless) {
            EXPECT_TRUE(decoded == expected) << "FLAC does not give back the WAV's samples";
            continue;
        }
        // Lossy: each channel sounds like its own channel of the render, at its level, and not
        // like the other one; the decoder's delay is found from the first note.
        const long delay = onset(decoded) - onset(expected);
        ASSERT_LT(std::abs(delay), 4000);
        for (int which : {0, 1}) {
            SCOPED_TRACE(which == 0 ? "left" : "right");
            const std::vector<double> heard = channel(decoded, which, delay), wanted = channel(expected, which);
            EXPECT_GT(correlation(heard, wanted), 0.95);
            EXPECT_LT(std::abs(correlation(heard, channel(expected, 1 - which))), 0.3);
            EXPECT_NEAR(rootMeanSquare(heard) / rootMeanSquare(wanted), 1.0, 0.15);
        }
    }
}

TEST_F(ToolsAudio, FloatWavHoldsTheSamplesBeforeTheRounding) {
    writeText("song.toml", formatExample());
    writeText("loud.toml", kLoudSong);
    for (const char* input : {"song.toml -a short --to b3", "loud.toml"}) {
        SCOPED_TRACE(input);
        ASSERT_EQ(songtool(std::string("render ") + input + " -q -o pcm.wav").exitCode, 0);
        ASSERT_EQ(songtool(std::string("render ") + input + " -q --float -o float.wav").exitCode, 0);
        const auto pcmWav = parseWav(readFile(dir / "pcm.wav"));
        const auto floatWav = parseWav(readFile(dir / "float.wav"));
        ASSERT_TRUE(pcmWav && floatWav);
        EXPECT_EQ(floatWav->formatTag, 3);
        EXPECT_EQ(floatWav->bitsPerSample, 32);
        EXPECT_EQ(floatWav->rate, 44100);
        const std::vector<int16_t> pcm = pcm16Samples(*pcmWav);
        const std::vector<float> values = floatSamples(*floatWav);
        ASSERT_EQ(values.size(), pcm.size());
        int64_t fractional = 0, sounding = 0, beyondFullScale = 0;
        for (size_t i = 0; i < pcm.size(); ++i) {
            const double x = static_cast<double>(values[i]) * 32768.0;
            if (x > 32767.0 || x < -32768.0) {
                // Past the 16-bit range: the 16-bit file clamps, the float file keeps it.
                ++beyondFullScale;
                ASSERT_EQ(pcm[i], x > 0 ? 32767 : -32768) << i;
                continue;
            }
            // Rounded to nearest, the value is the 16-bit sample (a float may land on a .5 that
            // the double before it did not reach: then either neighbour).
            ASSERT_LE(std::abs(x - pcm[i]), 0.5 + 1e-3) << i;
            sounding += x != 0;
            fractional += x != std::floor(x);
        }
        // Not a copy of the 16-bit samples: nearly every sounding value lies between two of them.
        EXPECT_GT(sounding, 1000);
        EXPECT_GT(fractional, sounding * 99 / 100);
        if (std::string(input) == "loud.toml") {
            EXPECT_GT(beyondFullScale, 1000);
        }
    }
}

TEST_F(ToolsAudio, LoudnessOfWorkedSignals) {
    // EBU Tech 3341's first cases: a 1 kHz sine at -23 dBFS in both channels reads -23 LUFS;
    // so does -36, -23, -36 dBFS for 10, 60 and 10 s, where the gate drops the quiet parts.
    writeFile(dir / "steady.wav", sineWav({{20.0, -23.0}}));
    writeFile(dir / "gated.wav", sineWav({{10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}}));
    for (const char* name : {"steady.wav", "gated.wav"}) {
        SCOPED_TRACE(name);
        const CommandResult result = songtool(std::string("loudness ") + name);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto figures = figuresOf(result.out, "whole");
        ASSERT_TRUE(figures) << result.out;
        EXPECT_NEAR(figures->integrated, -23.0, 0.1);
        EXPECT_NEAR(figures->samplePeak, -23.0, 0.05);
        EXPECT_NEAR(figures->truePeak, -23.0, 0.1);   // a sine's peaks lie between samples by at most 0.04 dB at 1 kHz
    }
    const auto steady = figuresOf(songtool("loudness steady.wav").out, "whole");
    EXPECT_NEAR(steady->range, 0.0, 0.1);
    // The range is the spread of the short-term loudness: 13 LU between the two levels.
    const auto gated = figuresOf(songtool("loudness gated.wav").out, "whole");
    EXPECT_NEAR(gated->range, 13.0, 0.5);
}

TEST_F(ToolsAudio, LoudnessOfASongWholeAndPerSection) {
    writeText("song.toml", formatExample());
    ASSERT_EQ(songtool("compile song.toml -a full -o full.img").exitCode, 0);
    ASSERT_EQ(songtool("render full.img -q -o full.wav").exitCode, 0);
    const CommandResult source = songtool("loudness song.toml -a full");
    ASSERT_EQ(source.exitCode, 0) << source.err;
    // Measured on the 16-bit output: the same figures as the rendered file's.
    const CommandResult file = songtool("loudness full.wav");
    const auto whole = figuresOf(source.out, "whole");
    ASSERT_TRUE(whole) << source.out;
    const auto fromFile = figuresOf(file.out, "whole");
    ASSERT_TRUE(fromFile) << file.out;
    EXPECT_EQ(whole->integrated, fromFile->integrated);
    EXPECT_EQ(whole->truePeak, fromFile->truePeak);
    // Another implementation agrees.
    ASSERT_TRUE(toolAvailable("ffmpeg")) << "ffmpeg" << kInstallDeps;
    const CommandResult ffmpeg = runCommand("ffmpeg -nostats -hide_banner -i full.wav -af ebur128 -f null - 2>&1", dir.path());
    const auto reference = ffmpegIntegrated(ffmpeg.out);
    ASSERT_TRUE(reference) << ffmpeg.out;
    EXPECT_NEAR(whole->integrated, *reference, 0.1);
    // The sections of the arrangement, and what follows them; each measured as a cut render of it.
    struct Part {
        const char* label;
        const char* from;
        const char* to;
    };
    for (const Part& part : {Part{"a (bars 1-4)", "b1", "b5"}, Part{"b (bars 5-8)", "b5", "b9"},
                             Part{"after the sections (bar 9)", "b9", ""}}) {
        SCOPED_TRACE(part.label);
        const auto figures = figuresOf(source.out, part.label);
        ASSERT_TRUE(figures) << source.out;
        const std::string to = *part.to ? std::string(" --to ") + part.to : "";
        ASSERT_EQ(songtool(std::string("render full.img -q --from ") + part.from + to + " -o part.wav").exitCode, 0);
        const auto cut = figuresOf(songtool("loudness part.wav").out, "whole");
        ASSERT_TRUE(cut);
        EXPECT_EQ(figures->integrated, cut->integrated);
        EXPECT_EQ(figures->samplePeak, cut->samplePeak);
    }
    // An image has no sections: 8-bar blocks.
    const CommandResult image = songtool("loudness full.img");
    EXPECT_TRUE(figuresOf(image.out, "bars 1-8")) << image.out;
    EXPECT_TRUE(figuresOf(image.out, "bar 9")) << image.out;
    EXPECT_EQ(figuresOf(image.out, "whole")->integrated, whole->integrated);
}

TEST_F(ToolsAudio, CheckReportsLoudnessAndClipping) {
    writeText("loud.toml", kLoudSong);
    const CommandResult result = songtool("check loud.toml");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(figuresOf(result.out, "whole")) << result.out;
    EXPECT_TRUE(figuresOf(result.out, "bar 1")) << result.out;
    EXPECT_NE(result.out.find("samples clip at the 16-bit limits, in bar 1"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("peak 0.00 dBFS"), std::string::npos) << result.out;
}
