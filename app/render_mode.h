// Render mode: the whole song into a WAV file, as fast as it renders, with a progress bar.
#pragma once

#include <cstdio>
#include <string>

#include "platform/offline_render.h"

class Engine;

// The 60-dot bar that fills with stars: one star per call at most, up to 59 for a whole song.
class ProgressBar final : public RenderProgress {
public:
    ProgressBar(std::FILE* out, int tickCount) : out_(out), tickCount_(tickCount) {}
    void draw();           // " Rendering RAW [" + 60 dots + "]\r" + " Rendering RAW ["
    void blockWritten() override;  // the star rule of one block

    int starsShown() const { return starsShown_; }

private:
    std::FILE* out_;
    int tickCount_;
    int starsShown_ = 0;
    int blocksWritten_ = 0;
};

// Renders the started engine's song into `fileName`. Returns the process exit code: 0, or 1
// when the file cannot be written: the render stops at the first failed write, the bar's line
// is ended, and one line on stderr names the file and the reason.
int renderToWav(Engine& engine, const std::string& fileName, int maxBlockFrames = 0);
