// A 16-bit stereo 44,100 Hz RIFF/WAVE file whose two sizes are patched when it is finished.
// Until then it is a temporary file: an unfinished render leaves nothing behind.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/output_file.h"
#include "platform/sample_output.h"

// The 44-byte header template; the two sizes hold placeholders until finish() patches them.
extern const std::array<uint8_t, 44> WavHeader;

class WavWriter final : public SampleOutput {
public:
    WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Starts the file and writes the header. False on failure (see error()).
    bool open(const std::string& path);
    bool write(const int16_t* samples, int frames) override;
    // Writes data size and RIFF size and puts the file in place.
    bool finish();

    uint32_t totalFrames() const { return totalFrames_; }
    const std::string& error() const { return file_.error(); }

private:
    OutputFile file_;
    uint32_t totalFrames_ = 0;
};
