// The playback engine: the machine graph of one song, the clockwork that advances ticks and
// runs the graph, and the conversion of the Master's mix to 16-bit samples. Its state is
// private; callers render ticks or frames, set where the song ends, mute sends and read the
// position. A copy or a snapshot carries the whole playing state, so rendering can resume
// from any tick exactly as the original would go on.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "song/song_image.h"
#include "song/tempo_map.h"

inline constexpr int kMixBufferFrames = kMaxFramesPerTick;

class Machine;
class NoiseStream;
class RandomGenerator;
struct SongGraph;
class RenderPipeline;

// Makes the machine of a slot from its kind and block; nullptr for kinds without code. Empty:
// the machines of the program's own kinds.
using MachineFactory = std::function<std::unique_ptr<Machine>(MachineType, const MachineBlock&)>;

// Everything that changes while a song plays: the machines, the tempo and position, the
// master volume, the noise stream and random generator that the machines draw from, and the
// muted sends. Copies clone every machine.
class PlaybackState {
public:
    PlaybackState();
    PlaybackState(const PlaybackState& other);
    PlaybackState& operator=(const PlaybackState& other);
    PlaybackState(PlaybackState&&) noexcept;
    PlaybackState& operator=(PlaybackState&&) noexcept;
    ~PlaybackState();

    int songPosition() const { return songPosition_; }
    // Roughly what the state takes in memory.
    size_t bytes() const;

private:
    friend class Engine;
    friend class RenderPipeline;
    // A copy; a keepsake leaves out what the machines can no longer play (Machine::keepsake).
    PlaybackState(const PlaybackState& other, bool keepsake);
    void attachStreams();

    std::vector<std::unique_ptr<Machine>> machines_;
    // On the heap, so that the machines' pointers to them survive a move of the state.
    std::unique_ptr<NoiseStream> noise_;
    std::unique_ptr<RandomGenerator> random_;
    std::vector<uint8_t> sendsMuted_;
    Tempo tempo_;
    uint8_t masterVolume_ = 254;
    int songPosition_ = 0;
    int framesLeftInTick_ = 0;
    int64_t framesRendered_ = 0;
};

class Engine {
public:
    static constexpr int kNoEnd = INT_MAX;

    // Creates one machine per slot, in slot order (the order in which the monsta voices draw
    // their start phases); `factory` makes each slot's machine. Use startEngine, which builds
    // the shared tables first.
    Engine(const SongDescription& song, const MachineFactory& factory);
    // A copy plays on from where the original is; its mix buffers are its own, and it renders
    // on the caller's thread alone until setRenderThreads says otherwise.
    Engine(const Engine& other);
    Engine& operator=(const Engine&) = delete;
    ~Engine();

    // One tick: every machine's tick in slot order, then the master row; sets framesPerTick.
    void advanceTick();
    // Renders `frames` frames of the Master's mix into out (2 × frames floats): 1 up to the
    // song's longest tick (blocks never cross a tick).
    void renderBlock(float* out, int frames);
    // Float samples to 16-bit with the master volume, rounded to nearest even and clamped.
    void toPcm16(const float* in, int16_t* out, int count) const;

    // The two ways of walking through the song; both advance a tick when the previous one is
    // complete, and both stop at the end tick.
    // Live: renders at most `frames` (≥ 1) frames, never past the end of the current
    // tick, into out (2 × frames floats). Returns the frames rendered, 0 at the end.
    int renderFrames(float* out, int frames);
    // Offline: renders the next whole tick, in blocks of at most maxBlockFrames (0: the whole
    // tick in one block), as 16-bit samples into pcm (room for 2 × 88,200 values). Returns its
    // frames, 0 at the end.
    int renderTick(int16_t* pcm, int maxBlockFrames = 0);

    // Threads for renderTick, chosen by whoever creates the engine: 1 (the default, and what
    // a copy starts with) renders everything on the caller's thread; 2 starts a pipeline
    // thread at the next renderTick, which renders the instruments of the next tick while the
    // caller's thread works the effects and the mixing of this one. Either way every sample
    // is the same. renderFrames (live playback) always renders on the caller's thread alone.
    void setRenderThreads(int threads);
    int renderThreads() const { return renderThreads_; }
    // Frames of the longest tick of the song: the most that renderTick writes.
    int longestTick() const { return blockFrames_; }

    // Playback stops after tick `tick` − 1 (kNoEnd: never). The song's tickCount by default.
    void setEndTick(int tick) { endTick_ = tick; }
    int endTick() const { return endTick_; }
    // True once the end tick is reached and its frames are rendered.
    bool atEnd() const { return state_.framesLeftInTick_ == 0 && state_.songPosition_ >= endTick_; }

    // Stems: a slot whose sends are muted still feeds its targets, at level 0. Takes effect
    // from the next block.
    void setSendsMuted(int slot, bool muted);
    bool sendsMuted(int slot) const;

    // The whole playing state, to go back to later with restore. A state may come from an
    // engine of another version of the song with the same machines and graph: the machines
    // keep their playing state and take this engine's rows and samples.
    PlaybackState snapshot() const;
    // The same, to keep: it leaves out what can no longer be heard (a stutter's old capture),
    // so it takes less memory; restore makes it whole. The state to keep at checkpoints.
    PlaybackState checkpoint() const;
    // Roughly what a snapshot takes in memory.
    size_t snapshotBytes() const { return state_.bytes(); }
    void restore(const PlaybackState& state);

    int songPosition() const { return state_.songPosition_; }
    int framesPerTick() const { return state_.tempo_.framesPerTick; }
    int bpm() const { return state_.tempo_.bpm; }
    int tpb() const { return state_.tempo_.tpb; }
    int masterVolume() const { return state_.masterVolume_; }
    // Frames of the current tick still to render (0 between ticks).
    int framesLeftInTick() const { return state_.framesLeftInTick_; }
    // Frames rendered since the start of the song.
    int64_t songFrame() const { return state_.framesRendered_; }
    int tickCount() const;
    int machineCount() const;
    const TempoMap& tempoMap() const;
    // The machine of a slot, for inspection; nullptr for empty slots.
    const Machine* machine(int slot) const;

private:
    friend class RenderPipeline;
    bool isWorked(int slot) const;
    PlaybackState copyState(bool keepsake) const;
    float* mixBuffer(int slot) { return mixBuffers_.data() + static_cast<size_t>(slot) * blockFrames_ * 2; }
    // The tick step and the mixing graph, for the machines on the caller's side of the
    // pipeline (all of them when it is not running).
    void stepTick(bool instrumentsTicked);
    void mixBlock(float* out, int frames, int block);
    int renderTickPipelined(int16_t* pcm, int maxBlockFrames);
    // Puts the machines that the pipeline has rendered ahead back to where the song is.
    void dropLookahead();

    std::shared_ptr<const SongGraph> graph_;  // what the song fixes: shared by copies
    PlaybackState state_;
    int endTick_ = 0;
    int blockFrames_ = 1;  // the longest block: the song's longest tick
    std::vector<float> mixBuffers_;
    std::vector<int> hasInput_;
    std::vector<float> tickBuffer_;  // one tick of the Master's mix, for renderTick
    int renderThreads_ = 1;
    std::unique_ptr<RenderPipeline> pipeline_;  // made by the first pipelined renderTick
};

// Engine start-up in its fixed order: the wave, curve and noise tables (built once per
// process, from the random generator's start state), then the song's machines, whose monsta
// voices draw from the generator where the tables left it. Every start of the same song
// sounds the same.
std::unique_ptr<Engine> startEngine(const SongDescription& song, const MachineFactory& factory);
std::unique_ptr<Engine> startEngine(const SongDescription& song);
