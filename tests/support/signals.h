// Stereo test signals, a machine's work into a fresh buffer, and measures of the result.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "machines/machine.h"

// Interleaved stereo buffer of `frames` frames, all zero.
inline std::vector<float> silence(int frames) { return std::vector<float>(static_cast<size_t>(frames) * 2, 0.0f); }

inline float& left(std::vector<float>& buffer, int frame) { return buffer[2 * static_cast<size_t>(frame)]; }
inline float& right(std::vector<float>& buffer, int frame) { return buffer[2 * static_cast<size_t>(frame) + 1]; }

inline std::vector<float> click(int frames, int at, float leftLevel, float rightLevel) {
    std::vector<float> buffer = silence(frames);
    left(buffer, at) = leftLevel;
    right(buffer, at) = rightLevel;
    return buffer;
}

// Sine of `hz` on the left and `rightHz` (default the same) on the right.
inline std::vector<float> sine(int frames, double hz, float amplitude = 0.5f, double rightHz = 0.0) {
    std::vector<float> buffer = silence(frames);
    if (rightHz == 0.0) rightHz = hz;
    for (int i = 0; i < frames; ++i) {
        left(buffer, i) = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / 44100.0));
        right(buffer, i) = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * rightHz * i / 44100.0));
    }
    return buffer;
}

// Each frame's left value is its index times `scale`; the right is its negative.
inline std::vector<float> ramp(int frames, float scale) {
    std::vector<float> buffer = silence(frames);
    for (int i = 0; i < frames; ++i) {
        left(buffer, i) = static_cast<float>(i) * scale;
        right(buffer, i) = -static_cast<float>(i) * scale;
    }
    return buffer;
}

// Processes the whole buffer in place in blocks of at most `blockFrames`; true if every call returned 1.
inline bool runBlocks(Machine& machine, std::vector<float>& buffer, int blockFrames, float gain = 1.0f) {
    const int frames = static_cast<int>(buffer.size() / 2);
    bool allOne = true;
    for (int start = 0; start < frames; start += blockFrames) {
        const int n = std::min(blockFrames, frames - start);
        allOne = allOne && machine.work(buffer.data() + 2 * static_cast<size_t>(start), n, gain) == 1;
    }
    return allOne;
}

// `frames` frames of a machine's work into a fresh buffer (pre-filled with garbage, which
// every note-playing kind must overwrite); the work result goes to `result` when given.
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
    return std::all_of(block.begin(), block.end(), [](float v) { return std::isfinite(v); });
}

// Root mean square of one channel over frames [from, to).
inline double rms(const std::vector<float>& buffer, int channel, int from, int to) {
    double sum = 0.0;
    for (int i = from; i < to; ++i) {
        const double v = buffer[2 * static_cast<size_t>(i) + channel];
        sum += v * v;
    }
    return std::sqrt(sum / (to - from));
}
