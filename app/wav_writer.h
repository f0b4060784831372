// A 16-bit stereo 44,100 Hz RIFF/WAVE file whose two sizes are patched when it is finished.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/sample_output.h"

// The 44-byte header template; the two sizes hold placeholders until finish() patches them.
extern const std::array<uint8_t, 44> WavHeader;

class WavWriter final : public SampleOutput {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates or truncates the file and writes the header. False on failure (see error()).
    bool open(const std::string& path);
    bool write(const int16_t* samples, int frames) override;
    // Writes data size and RIFF size and closes the file.
    bool finish();

    uint32_t totalFrames() const { return totalFrames_; }
    const std::string& error() const { return error_; }

private:
    bool fail(const char* what);

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string error_;
    uint32_t totalFrames_ = 0;
};
