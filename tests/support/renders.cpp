/*
 * Drives an engine three ways for tests: a whole song through renderSong into a PcmRecorder, a
 * number of ticks through renderTick as 16-bit stereo, or one tick's float mix by advanceTick and
 * then a single renderBlock.
 */
#include "support/renders.h"

#include "platform/offline_render.h"

std::vector<int16_t> renderOffline(const SongDescription& song, const MachineFactory& factory) {
    auto engine = factory ? startEngine(song, factory) : startEngine(song);
    PcmRecorder recorder;
    renderSong(*engine, recorder);
    return recorder.samples;
}

std::vector<int16_t> renderTicks(Engine& engine, int ticks) {
    std::vector<int16_t> pcm(2 * static_cast<size_t>(kMixBufferFrames));
    std::vector<int16_t> out;
    for (int t = 0; t < ticks; ++t) {
        const int frames = engine.renderTick(pcm.data());
        // Only the frames renderTick reports are appended, two samples each, because the scratch
        // buffer is sized for kMixBufferFrames frames.
        out.insert(out.end(), pcm.begin(), pcm.begin() + 2 * static_cast<ptrdiff_t>(frames));
    }
    return out;
}

std::vector<float> mixOfNextTick(Engine& engine) {
    engine.advanceTick();
    std::vector<float> mix(2 * static_cast<size_t>(engine.framesPerTick()));
    engine.renderBlock(mix.data(), engine.framesPerTick());
    return mix;
}
