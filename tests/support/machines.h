// Helpers shared by the instrument tests: tables, column-major rows, GSM test data, rendering
// through songtool.
#pragma once

#include <gsm/gsm.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/curve_tables.h"
#include "dsp/float32.h"
#include "dsp/noise_table.h"
#include "dsp/random.h"
#include "dsp/wave_tables.h"
#include "engine/machine.h"
#include "engine/song_image.h"

namespace instruments {

// The shared tables in start-up order, from the generator's start state.
inline void initTables() {
    resetRandom();
    initWaveTables();
    initCurveTables();
    initNoiseTable();
}

// Whole rows (row-major) as the column-major stream of an image block.
inline std::vector<uint8_t> columnMajor(const std::vector<std::vector<uint8_t>>& rows) {
    if (rows.empty()) return {};
    const size_t bytes = rows.front().size();
    std::vector<uint8_t> out(rows.size() * bytes);
    for (size_t i = 0; i < rows.size(); ++i) {
        for (size_t j = 0; j < bytes; ++j) out[j * rows.size() + i] = rows[i][j];
    }
    return out;
}

// A row of `bytes` NO_VALUE bytes with some bytes set.
inline std::vector<uint8_t> row(int bytes, std::initializer_list<std::pair<int, int>> set) {
    std::vector<uint8_t> r(static_cast<size_t>(bytes), kNoValue);
    for (auto [index, value] : set) r[static_cast<size_t>(index)] = static_cast<uint8_t>(value);
    return r;
}

// `frames` frames of a machine's work into a fresh buffer (pre-filled with garbage, which
// every note-playing kind must overwrite).
inline std::vector<float> render(Machine& machine, int frames, float gain = 1.0f, int* result = nullptr) {
    std::vector<float> block(static_cast<size_t>(frames) * 2 + 2, 123.0f);
    const int r = machine.work(block.data(), frames, gain);
    if (result) *result = r;
    block.resize(static_cast<size_t>(frames) * 2);
    return block;
}

inline float peak(const std::vector<float>& block) {
    float m = 0.0f;
    for (float v : block) m = std::max(m, std::fabs(v));
    return m;
}

inline bool allFinite(const std::vector<float>& block) {
    for (float v : block) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

// The codec format of the shipped samples: GSM 6.10 wave packing, mono, 22,050 Hz.
inline CodecFormat gsmFormat(uint32_t rate = 22050) {
    CodecFormat format;
    format.samplesPerSecond = rate;
    return format;
}

// `blocks` 65-byte GSM wave blocks encoding a tone, made with libgsm's own encoder.
inline std::vector<uint8_t> encodeGsmTone(int blocks, double hz = 440.0, double rate = 22050.0) {
    gsm handle = gsm_create();
    int one = 1;
    gsm_option(handle, GSM_OPT_WAV49, &one);
    std::vector<uint8_t> data(static_cast<size_t>(blocks) * 65);
    std::array<gsm_signal, 160> frame{};
    int n = 0;
    for (int b = 0; b < blocks; ++b) {
        for (int half = 0; half < 2; ++half) {
            for (auto& s : frame) {
                s = static_cast<gsm_signal>(std::lround(12000.0 * std::sin(2.0 * std::numbers::pi * hz * n / rate)));
                ++n;
            }
            // The second frame starts in the nibble that the first one leaves free in byte 32.
            gsm_encode(handle, frame.data(), data.data() + b * 65 + half * 32);
        }
    }
    gsm_destroy(handle);
    return data;
}

inline SampleRecord gsmRecord(uint8_t slot, int blocks, double hz = 440.0) {
    SampleRecord record;
    record.slot = slot;
    record.data = encodeGsmTone(blocks, hz);
    record.decodedSize = static_cast<uint32_t>(blocks) * 640;
    record.codecFormat = gsmFormat();
    return record;
}

inline bool toolAvailable(const char* name) {
    return std::system((std::string("command -v ") + name + " > /dev/null 2>&1").c_str()) == 0;
}

// A fresh directory for files of one test.
inline std::filesystem::path scratchDirectory(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("instruments_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace instruments
