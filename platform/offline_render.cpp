// The work buffer holds the longest tick a song may reach, so tempo changes never overflow it.
#include "platform/offline_render.h"

#include <vector>

#include "engine/engine.h"
#include "platform/sample_output.h"

bool renderSong(Engine& engine, SampleOutput& output, int maxBlockFrames, RenderProgress* progress) {
    std::vector<int16_t> pcm(static_cast<size_t>(kMixBufferFrames) * 2);
    while (const int frames = engine.renderTick(pcm.data(), maxBlockFrames)) {
        if (!output.write(pcm.data(), frames)) return false;
        if (progress != nullptr) progress->blockWritten();
    }
    return true;
}
