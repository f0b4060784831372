// The work buffers hold the longest tick a song may reach, so tempo changes never overflow them.
#include "app/offline_render.h"

#include <algorithm>
#include <vector>

#include "engine/engine.h"

void renderSong(Engine& engine, BlockSink sink, void* context, int maxBlockFrames) {
    std::vector<float> mix(static_cast<size_t>(kMixBufferFrames) * 2);
    std::vector<int16_t> pcm(static_cast<size_t>(kMixBufferFrames) * 2);
    for (int t = 0; t < engine.tickCount; ++t) {
        engine.advanceTick();
        const int frames = engine.framesPerTick;
        const int blockFrames = maxBlockFrames > 0 ? maxBlockFrames : frames;
        for (int done = 0; done < frames;) {
            const int n = std::min(blockFrames, frames - done);
            engine.renderBlock(mix.data() + 2 * static_cast<size_t>(done), n);
            done += n;
        }
        engine.toPcm16(mix.data(), pcm.data(), 2 * frames);
        if (sink != nullptr) sink(context, pcm.data(), frames);
    }
}
