// Checkpoints and audio are only ever added at the frontier, by a clean engine rendering whole
// ticks (as the offline render does), so everything kept is exactly what that render gives.
#include "lib/song_pass.h"

#include <algorithm>

SongPass::SongPass(SongDescription song, std::unique_ptr<Engine> engine, const PassOptions& options)
    : song_(std::move(song)),
      engine_(std::move(engine)),
      options_(options),
      checkpoints_(static_cast<int>(engine_->tempoMap().ticksPerBar()), options.checkpointBudget),
      scratch_(2 * static_cast<size_t>(engine_->longestTick())) {
    engine_->setRenderThreads(options_.threads);
    checkpoints_.add(0, std::make_shared<const PlaybackState>(engine_->checkpoint()));
}

void SongPass::bringCleanTo(int tick) {
    tick = std::clamp(tick, 0, tickCount());
    const Checkpoints::Checkpoint* checkpoint = checkpoints_.newestAtOrBefore(tick);
    const int at = engine_->songPosition();
    const bool onTheWay = engineUsable_ && clean_ && at <= tick && at >= checkpoint->tick;
    if (!onTheWay) restore(*checkpoint->state, true);
    while (engine_->songPosition() < tick) {
        if (renderTick(scratch_.data()) == 0) break;
    }
}

int SongPass::passOn(int maxTicks) {
    for (int done = 0; done < maxTicks && frontier_ < tickCount(); ++done) {
        const int before = frontier_;
        bringCleanTo(frontier_);
        renderTick(scratch_.data());
        if (frontier_ == before) break;
    }
    return tickCount() - frontier_;
}

int SongPass::renderTick(int16_t* pcm) {
    const int tick = engine_->songPosition();
    const bool passing = clean_ && tick == frontier_;
    engineUsable_ = false;
    const int frames = engine_->renderTick(pcm, 0);
    engineUsable_ = true;
    if (passing && frames > 0) record(tick, pcm, frames);
    return frames;
}

void SongPass::record(int tick, const int16_t* pcm, int frames) {
    // The engine now stands at the start of the next tick: a checkpoint there if it is a bar start.
    const int next = tick + 1;
    auto state = checkpoints_.wants(next) ? std::make_shared<const PlaybackState>(engine_->checkpoint()) : nullptr;
    const int64_t audioBefore = audio_.frames();
    if (options_.keepAudio) audio_.append(pcm, frames);
    try {
        if (state != nullptr) checkpoints_.add(next, std::move(state));
    } catch (...) {
        audio_.truncate(audioBefore);
        throw;
    }
    frontier_ = next;
}

void SongPass::setMutes(const std::vector<uint8_t>& mutes) {
    for (int slot = 0; slot < slotCount(); ++slot) {
        const bool muted = slot < static_cast<int>(mutes.size()) && mutes[slot] != 0;
        engine_->setSendsMuted(slot, muted);
        if (muted) clean_ = false;
    }
}

void SongPass::restore(const PlaybackState& state, bool clean) {
    engineUsable_ = false;
    engine_->restore(state);
    clean_ = clean;
    engineUsable_ = true;
}

void SongPass::replaceSong(SongDescription song, std::unique_ptr<Engine> engine, bool sameGraph, int firstChanged) {
    // Everything that can fail comes first; the old version stays whole until the end.
    engine->setRenderThreads(options_.threads);
    const int keptTicks = sameGraph ? std::clamp(std::min(frontier_, firstChanged), 0, song.tickCount) : 0;
    const bool keepEngineState = sameGraph && engineUsable_ && engine_->songPosition() <= firstChanged &&
                                 engine_->songPosition() <= song.tickCount;
    if (keepEngineState) engine->restore(engine_->snapshot());
    std::vector<int16_t> scratch(2 * static_cast<size_t>(engine->longestTick()));
    Checkpoints fresh(static_cast<int>(engine->tempoMap().ticksPerBar()), options_.checkpointBudget);
    if (!sameGraph) fresh.add(0, std::make_shared<const PlaybackState>(engine->checkpoint()));

    if (sameGraph) {
        // The same graph and tempo: the checkpoints before the change hold for the new rows
        // too (a restore adopts them), and so does the audio before it.
        checkpoints_.dropAfter(keptTicks);
    } else {
        checkpoints_ = std::move(fresh);
    }
    audio_.truncate(engine->tempoMap().tickStartFrame(keptTicks));
    frontier_ = keptTicks;
    if (!keepEngineState) clean_ = true;  // a fresh engine at tick 0
    engineUsable_ = true;
    song_ = std::move(song);
    engine_ = std::move(engine);
    scratch_ = std::move(scratch);
}
