// Render outputs by file extension. A 16-bit WAV file goes through the player's own WavWriter
// (its bytes are the contract); "-" streams a 16-bit WAV to stdout with the sizes known in
// advance; --float writes 32-bit float WAV; FLAC, Ogg Vorbis, Opus and MP3 go through
// libsndfile, Opus resampled to 48,000 Hz (the only rates the format takes) by libsoxr.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/sample_output.h"

enum class AudioFormat { Wav16, WavFloat, Flac, Vorbis, Opus, Mp3 };

// The format of an output path, by its extension (".wav", ".flac", ".ogg", ".opus", ".mp3"; "-"
// is WAV). Nothing, with `error` set, for any other extension or a float request that is not
// to a .wav file.
std::optional<AudioFormat> audioFormatFor(const std::string& path, bool floatSamples, std::string& error);

// The extension that a default output name of the format takes.
const char* extensionFor(AudioFormat format);

class AudioOutput final : public SampleOutput {
public:
    AudioOutput();
    ~AudioOutput() override;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Starts the output; `frames` is the length that will be written (the header of a WAV on
    // stdout holds it). False on failure, with error() set.
    bool open(const std::string& path, AudioFormat format, int64_t frames);
    // 16-bit frames; for every format but WavFloat.
    bool write(const int16_t* samples, int frames) override;
    // Float frames, full scale ±1.0, not clamped; for WavFloat.
    bool writeFloat(const float* samples, int frames);
    // Completes the output; a file then takes its name.
    bool finish();

    // Why the output failed; empty when the reason was already printed.
    const std::string& error() const { return error_; }

private:
    struct Encoder;
    bool fail(const std::string& message);

    AudioFormat format_ = AudioFormat::Wav16;
    std::string path_;
    std::string error_;
    bool failed_ = false;
    int64_t promisedFrames_ = 0;
    int64_t writtenFrames_ = 0;
    std::unique_ptr<Encoder> encoder_;
};
