// The audio of a song passed so far: 16-bit stereo frames from the song's start on, kept in
// chunks of a fixed size so that growing never moves what is kept and letting go of the end is
// cheap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class AudioCache {
public:
    static constexpr int64_t kChunkFrames = int64_t{1} << 16;  // 1.5 s, 256 KiB

    int64_t frames() const { return frames_; }
    // Appends `count` frames (2 × count values). Either all are kept or, when memory runs
    // out, none (std::bad_alloc).
    void append(const int16_t* pcm, int count);
    // The frames from `frame` (< frames()) to the end of its chunk or of the cache, and how
    // many they are.
    const int16_t* framesAt(int64_t frame, int64_t& contiguous) const;
    // Keeps the first `count` frames and lets go of the chunks past them.
    void truncate(int64_t count);
    void clear() { truncate(0); }
    // Bytes held, whole chunks.
    size_t bytes() const { return chunks_.size() * static_cast<size_t>(kChunkFrames) * 2 * sizeof(int16_t); }

private:
    std::vector<std::unique_ptr<int16_t[]>> chunks_;
    int64_t frames_ = 0;
};
