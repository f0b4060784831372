// The offline tick loop: the song rendered tick by tick, each tick handed on whole.
#pragma once

class Engine;
class SampleOutput;

// Told of every tick written (the players' progress bar).
class RenderProgress {
public:
    virtual ~RenderProgress() = default;
    virtual void blockWritten() = 0;
};

// Renders the engine's song from where it stands to its end tick into `output`, one write
// per tick. With maxBlockFrames > 0 each tick is rendered in blocks of at most that many
// frames, as the live player renders; the output still gets whole ticks. The first failed
// write ends the rendering with the result false. `progress`, when given, sees every tick written.
bool renderSong(Engine& engine, SampleOutput& output, int maxBlockFrames = 0, RenderProgress* progress = nullptr);
