// The work buffer holds the longest tick a song may reach, so tempo changes never overflow it.
#include "app/offline_render.h"

#include <vector>

#include "app/render_mode.h"
#include "app/sample_output.h"
#include "engine/engine.h"

bool renderSong(Engine& engine, SampleOutput& output, int maxBlockFrames, ProgressBar* progress) {
    std::vector<int16_t> pcm(static_cast<size_t>(kMixBufferFrames) * 2);
    bool written = true;
    while (const int frames = engine.renderTick(pcm.data(), maxBlockFrames)) {
        if (written && !output.write(pcm.data(), frames)) written = false;
        if (progress != nullptr) progress->blockWritten();
    }
    return written;
}
