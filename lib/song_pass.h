// One song's engine and what passing the song leaves behind: checkpoints (the engine's state at
// bar starts) and, when asked, the audio itself, both from the start up to the frontier, the
// tick that the song has been passed to. The engine is moved wherever its owner needs it; it is
// "clean" while no mute has acted since it was started or restored, and a clean engine that
// renders the tick at the frontier carries the frontier one tick on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/checkpoints.h"
#include "engine/engine.h"
#include "lib/audio_cache.h"
#include "song/song_image.h"

struct PassOptions {
    int threads = 1;
    size_t checkpointBudget = 0;
    bool keepAudio = true;
};

class SongPass {
public:
    // `engine` is a fresh engine of `song`, at tick 0.
    SongPass(SongDescription song, std::unique_ptr<Engine> engine, const PassOptions& options);

    const SongDescription& song() const { return song_; }
    const TempoMap& tempo() const { return engine_->tempoMap(); }
    int tickCount() const { return song_.tickCount; }
    int64_t lengthFrames() const { return tempo().songFrames(); }
    int slotCount() const { return song_.machineCount(); }
    int longestTick() const { return engine_->longestTick(); }
    bool keepsAudio() const { return options_.keepAudio; }

    int frontierTick() const { return frontier_; }
    // The audio from frame 0 to the frontier's start frame (empty without keepAudio).
    const AudioCache& audio() const { return audio_; }
    // Bytes of checkpoints and audio kept.
    size_t memoryBytes() const { return checkpoints_.bytes() + audio_.bytes(); }

    // Brings the engine, clean, to the start of `tick` (0 .. tickCount): on from where it
    // stands when that is on the way, else from the newest checkpoint at or before the tick.
    void bringCleanTo(int tick);
    // Passes up to `maxTicks` more ticks; returns the ticks still to pass.
    int passOn(int maxTicks);
    // Renders the engine's next tick into pcm (room for longestTick() frames); returns its frames.
    int renderTick(int16_t* pcm);
    // The sends to mute in the ticks the engine renders from now on, one byte a slot; any mute
    // makes the engine unclean.
    void setMutes(const std::vector<uint8_t>& mutes);
    int enginePosition() const { return engine_->songPosition(); }
    bool engineUsable() const { return engineUsable_; }

    // The engine's whole state, and back to it (an unclean state stays unclean).
    PlaybackState snapshot() const { return engine_->snapshot(); }
    void restore(const PlaybackState& state, bool clean);

    // Goes on with another version of the song: `engine` is a fresh engine of it. With the same
    // graph, what lies before `firstChanged` is kept, the engine's state too where it stands at
    // or before that tick; otherwise everything starts again.
    void replaceSong(SongDescription song, std::unique_ptr<Engine> engine, bool sameGraph, int firstChanged);

private:
    void record(int tick, const int16_t* pcm, int frames);

    SongDescription song_;
    std::unique_ptr<Engine> engine_;
    PassOptions options_;
    Checkpoints checkpoints_;
    AudioCache audio_;
    int frontier_ = 0;
    bool clean_ = true;
    // False from the moment the engine is changed until the change is complete: after a
    // failure (memory) in between, the engine's state is not trusted and is restored.
    bool engineUsable_ = true;
    std::vector<int16_t> scratch_;  // ticks rendered on the way, heard by no one
};
