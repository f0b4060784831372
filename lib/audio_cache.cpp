/*
 * Copies stereo frames into fixed-size chunks that are all allocated before any copy. framesAt
 * hands back runs that never cross a chunk boundary, and truncate shrinks the cache by dropping
 * whole trailing chunks.
 */
#include "lib/audio_cache.h"

#include <algorithm>

void AudioCache::append(const int16_t* pcm, int count) {
    if (count <= 0) return;
    const int64_t end = frames_ + count;
    // The room first, so that a failed allocation leaves the cache as it was.
    const size_t chunksBefore = chunks_.size();
    try {
        while (static_cast<int64_t>(chunks_.size()) * kChunkFrames < end) {
            chunks_.push_back(std::unique_ptr<int16_t[]>(new int16_t[static_cast<size_t>(kChunkFrames) * 2]));
        }
    } catch (...) {
        chunks_.resize(chunksBefore);
        throw;
    }
    // Copies chunk by chunk. With frames_ 65530 and count 10, six frames finish chunk 0 and four
    // start chunk 1 at offset 0.
    for (int64_t frame = frames_; frame < end;) {
        const int64_t inChunk = frame % kChunkFrames;
        const int64_t n = std::min(kChunkFrames - inChunk, end - frame);
        std::copy_n(pcm + 2 * (frame - frames_), 2 * n, chunks_[static_cast<size_t>(frame / kChunkFrames)].get() + 2 * inChunk);
        frame += n;
    }
    frames_ = end;
}

const int16_t* AudioCache::framesAt(int64_t frame, int64_t& contiguous) const {
    const int64_t inChunk = frame % kChunkFrames;
    contiguous = std::min(kChunkFrames - inChunk, frames_ - frame);
    return chunks_[static_cast<size_t>(frame / kChunkFrames)].get() + 2 * inChunk;
}

void AudioCache::truncate(int64_t count) {
    frames_ = std::clamp<int64_t>(count, 0, frames_);
    // Rounds up, so a partly filled last chunk stays; truncating to 0 frees every chunk.
    chunks_.resize(static_cast<size_t>((frames_ + kChunkFrames - 1) / kChunkFrames));
}
