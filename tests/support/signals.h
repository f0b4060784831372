// Effect machines built from a few row-major rows, and small stereo test signals to feed them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

using Rows = std::vector<std::vector<uint8_t>>;

// The column-major layout in which the image stores rows.
inline std::vector<uint8_t> columnMajor(const Rows& rows) {
    std::vector<uint8_t> data;
    if (rows.empty()) return data;
    const size_t bytes = rows[0].size();
    for (size_t j = 0; j < bytes; ++j) {
        for (const auto& row : rows) data.push_back(row[j]);
    }
    return data;
}

// A machine of kind M over `rows`, with its first row applied (one tick), as at tick 0.
template <class M>
std::unique_ptr<M> makeEffect(const Rows& rows) {
    const std::vector<uint8_t> data = columnMajor(rows);
    auto machine = std::make_unique<M>(static_cast<int>(rows.size()), data.data());
    machine->tick();
    return machine;
}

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
        left(buffer, i) = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / 44100.0));
        right(buffer, i) = static_cast<float>(amplitude * std::sin(2.0 * M_PI * rightHz * i / 44100.0));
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
template <class M>
bool runBlocks(M& machine, std::vector<float>& buffer, int blockFrames, float gain = 1.0f) {
    const int frames = static_cast<int>(buffer.size() / 2);
    bool allOne = true;
    for (int start = 0; start < frames; start += blockFrames) {
        const int n = std::min(blockFrames, frames - start);
        allOne = allOne && machine.work(buffer.data() + 2 * static_cast<size_t>(start), n, gain) == 1;
    }
    return allOne;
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
