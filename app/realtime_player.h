// Live playback: a streaming thread renders the song into the sound device's two-second ring
// just behind the play cursor, while the main thread shows the play position and waits for
// Escape. songtool plays through its own tick streamer (tools/songtool/play/).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/audio_device.h"
#include "platform/counter_clock.h"

// The position line: "%8d [%02d:%02d] %s\r" with a star that runs across a bar of 60 dots,
// one place every 40 ms.
std::string positionLine(int ms);

class RealtimePlayer {
public:
    static constexpr int kBlockBufferFrames = kRingFrames / 2;  // the most a pass may write
    static constexpr int kPassSleepMs = 3;

    explicit RealtimePlayer(std::unique_ptr<AudioDevice> device, const CounterClock& clock = steadyCounterClock());
    ~RealtimePlayer();  // stops the streaming thread and shuts down, where not done yet
    RealtimePlayer(const RealtimePlayer&) = delete;
    RealtimePlayer& operator=(const RealtimePlayer&) = delete;

    // Fills the ring with silence, allocates the block buffers and starts the engine on the
    // song. With startTick > 0 the engine first runs ticks 0 .. startTick - 1 silently, so
    // that playback begins at startTick. `factory` replaces the machines' own (for tests).
    void startUp(const SongDescription& song, int startTick = 0, const MachineFactory& factory = {});
    // Starts the streaming thread and takes the display clock's baseline.
    void startStreaming();
    // Requests the stop and waits until the thread has stopped the ring.
    void stopStreaming();
    // Frees the engine's machines and buffers, the block buffer and the device.
    void shutdown();

    // Ring frames that may be written now from writePosition up to the play cursor; 0 when
    // the cursor has not yet reached what was written last.
    int freeFrames(int writePosition) const;
    // The play position for the display in ms (main thread): a smooth clock from the start
    // of streaming, pulled back to the sample position when the two drift 500 ms apart.
    int playPositionMs();

    // One pass of the streaming loop: renders and writes the frames that the cursor has
    // freed, never past the end of the current tick, and starts the next tick when it is done.
    void streamPass();
    // Takes the display clock's baseline (startStreaming does this).
    void startDisplayClock();

    const Engine& engine() const { return *engine_; }
    int writePosition() const { return writePosition_.load(); }
    int framesWritten() const { return framesWritten_.load(); }
    // 0 running, 1 stop requested, -1 streaming thread finished.
    int stopState() const { return stopState_.load(); }
    // Song frame at which playback begins (the frames of the ticks skipped by startUp).
    int64_t startFrame() const { return startFrame_; }
    // Render time over audio time of every block rendered so far (0 before the first).
    double load() const;

private:
    void streamingThread();

    std::unique_ptr<Engine> engine_;
    std::unique_ptr<AudioDevice> device_;
    std::unique_ptr<RingWriter> ring_;  // streaming thread only
    const CounterClock& clock_;
    std::vector<float> blockBuffer_;
    std::vector<int16_t> pcmBuffer_;
    std::thread thread_;
    int64_t startFrame_ = 0;

    // Shared between the threads; each written by one side only (the stop state by both, in
    // the order 0 -> 1 -> -1).
    std::atomic<int32_t> writePosition_{0};
    std::atomic<int32_t> framesWritten_{-kRingFrames};
    std::atomic<int32_t> busy_{0};
    std::atomic<int32_t> stopState_{0};
    std::atomic<int64_t> renderNanoseconds_{0};
    std::atomic<int64_t> renderedFrames_{0};

    // Display clock, main thread only.
    int64_t lastCounter_ = 0;
    double clockSeconds_ = 0.0;
    int offsetMs_ = 0;
};

// What a status line shows at each refresh of live playback.
struct PlaybackStatus {
    int positionMs = 0;       // playPositionMs()
    int64_t startFrame = 0;   // song frame at which playback began
    double load = 0.0;        // render time / audio time so far
};

struct RealtimeOptions {
    // The device error message: "<programName>: cannot open the sound device: <reason> (<offlineHint>)".
    const char* programName = "player";
    const char* offlineHint = "-render writes the piece to a WAV file";
    int startTick = 0;
    // Replaces the position line (printed as returned, refreshed every 3 ms) when set.
    std::function<std::string(const PlaybackStatus&)> statusLine;
};

// Plays the song live until Escape, Ctrl+C or SIGTERM; returns the process exit code.
// When the sound device cannot be opened, prints the reason on stderr and returns 1.
int playRealtime(const SongDescription& song, const RealtimeOptions& options = {});
