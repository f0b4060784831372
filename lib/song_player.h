// The play position of a song and the frames handed out from it. Whole ticks are rendered and
// handed out frame by frame, so any sequence of frame counts gives the offline render's bytes.
// A tick's frames come from the audio kept (when there is any, no mute is in force and none has
// acted since the last seek) or from the engine, standing where the output is.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lib/song_pass.h"

struct SongPosition {
    int64_t frame = 0;
    int tick = 0;
    int64_t bar = 1;
    int beat = 1;
    int bpm = 0;
    int tpb = 0;
};

class SongPlayer {
public:
    SongPlayer(SongDescription song, std::unique_ptr<Engine> engine, const PassOptions& options);

    const SongPass& pass() const { return pass_; }
    int64_t lengthFrames() const { return pass_.lengthFrames(); }
    int64_t positionFrame() const { return position_; }
    SongPosition position() const;

    // Writes up to `frames` frames into out; returns how many (fewer only at the end). After a
    // failure (memory) the position is where the call found it.
    // Sample is int16_t, or float for the same values over 32,768.
    template <class Sample>
    int render(Sample* out, int frames);
    // Moves the position to `frame` (0 .. length) and readies what the next render needs.
    void seek(int64_t frame);
    // Mutes or unmutes a slot's sends from the next tick on.
    void setMuted(int slot, bool muted);
    bool muted(int slot) const { return mutes_[slot] != 0; }
    // Passes up to `maxTicks` ticks ahead of what has been passed; returns the ticks left.
    int prepare(int maxTicks);
    // Goes on with another version of the song (`engine`: a fresh engine of it) from the same
    // position; returns the first tick at which the versions may sound different.
    int update(SongDescription song, std::unique_ptr<Engine> engine);

private:
    enum class Source { None, Audio, Engine };

    bool anyMuted() const;
    // Whether the tick about to be entered is taken from the audio kept.
    bool fromAudio() const { return pass_.keepsAudio() && !tainted_ && !anyMuted(); }
    // Readies the frames of `tick` for handing out.
    void enterTick(int tick);
    void enterFromEngine(int tick);
    // Forgets the tick being handed out: the next render enters the position's tick afresh.
    void reenter();

    SongPass pass_;
    int64_t position_ = 0;
    std::vector<uint8_t> mutes_;  // by slot, as asked for
    // Mutes have acted since the last seek: the output comes from the engine, whose state
    // follows what was played, until the next seek.
    bool tainted_ = false;

    // The tick being handed out, its frames, and where they come from.
    Source source_ = Source::None;
    int tick_ = -1;
    int64_t tickStart_ = 0;
    int64_t tickEnd_ = 0;
    std::vector<int16_t> enginePcm_;  // the tick as the engine rendered it

    // Where the engine holds the state that the output has reached (the start of the next tick
    // to enter), -1 when it does not; or that state kept aside while the engine passes the song.
    int engineFollows_ = -1;
    std::optional<PlaybackState> followed_;
    int followedTick_ = -1;
};
