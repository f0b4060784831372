// songtool play's engine room: the song versions, the checkpoints, the streamer and the worker
// that prepares engines for seeks, loops and edits. The main thread calls the actions and
// update(); nothing here touches the terminal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/checkpoint_store.h"
#include "tools/songtool/image_file.h"
#include "tools/songtool/play/tick_streamer.h"

// One version of the song: as compiled, with its start engine, time line and sections.
struct SongVersion {
    explicit SongVersion(LoadedImage loaded);

    LoadedImage loaded;
    std::unique_ptr<Engine> start;  // at tick 0
    TempoMap tempo;
    std::vector<SectionSpan> sections;  // the arrangement's, or 8-bar stretches
    std::vector<int> barTicks;                    // the first tick of every bar
    std::vector<int> instruments;                 // the slots that the mute and solo keys name

    // The section that holds `tick`: an index into sections.
    int sectionAt(int tick) const;
};

struct PlayRange {
    int from = 0;                  // first tick
    int to = 0;                    // tick after the last (the song's end by default)
    std::optional<std::pair<int, int>> loop;  // --loop FROM:TO
};

class PlaySession {
public:
    PlaySession(std::shared_ptr<SongVersion> version, std::unique_ptr<AudioDevice> device, const PlayRange& range);
    ~PlaySession();

    // Starts playing at range.from; false when the device cannot play. Without the streaming
    // thread, the caller runs streamer().pass() itself (tests).
    bool start(bool streamingThread = true);

    // The listener's actions.
    void togglePause();
    void stepBars(int bars);
    void stepSections(int sections);
    void home();
    void toggleLoop();
    void toggleMute(int instrument);
    void toggleSolo(int instrument);
    // An edited song: goes on exactly as the new version sounds from where the listener is.
    void reload(std::shared_ptr<SongVersion> next);

    // Takes the worker's results and the streamer's spent engines; call it every refresh.
    void update();

    struct Status {
        int64_t songFrame = 0;
        int tick = 0;
        BarPosition bar;
        std::string section;
        bool paused = false;
        bool ended = false;
        std::optional<std::pair<int, int>> loop;
        double load = 0.0;
        std::vector<bool> muted, soloed;  // per instrument
        bool preparing = false;           // an edit is being brought in
    };
    Status status() const;
    // Ended without a loop: the last tick has been heard.
    bool finished() const;
    const SongVersion& version() const { return *version_; }

    // For tests and benchmarks.
    TickStreamer& streamer() { return *streamer_; }
    const CheckpointStore& checkpoints() const { return *store_; }
    void waitUntilIdle();  // until the worker has nothing left to do

private:
    enum class Purpose { Seek, Loop, Reload };
    struct Job {
        Purpose purpose = Purpose::Seek;
        std::shared_ptr<SongVersion> version;
        int64_t frame = 0;                 // where the engine is to stand
        std::unique_ptr<Engine> engine;    // one to render on from, if any
        uint64_t generation = 0;
        std::shared_ptr<CheckpointStore> store;
    };

    void seekToFrame(int64_t frame);
    void seekToTick(int tick) { seekToFrame(version_->tempo.tickStartFrame(tick)); }
    void armLoop();
    void handOver(Job& job);
    void applySends();
    int64_t listenerFrame() const;
    void post(Job job);
    void work();
    std::unique_ptr<Engine> prepare(Job& job, int& skip);
    bool abandoned(const Job& job) const;

    std::shared_ptr<SongVersion> version_;
    std::shared_ptr<CheckpointStore> store_;
    std::unique_ptr<TickStreamer> streamer_;
    int endTick_ = 0;
    std::optional<std::pair<int, int>> loopRange_;  // --loop
    std::optional<std::pair<int, int>> looping_;    // the loop playing now
    bool loopArmed_ = false;                        // an engine waits at the loop's end
    bool loopPreparing_ = false;
    bool paused_ = false;
    int64_t heldFrame_ = 0;                         // where a paused song stands
    bool heldByStreamer_ = false;                   // the streamer knows that frame exactly
    bool reloading_ = false;
    bool seeking_ = false;                          // a seek is on its way: heldFrame_ is its target
    std::vector<bool> muted_, soloed_;
    std::atomic<uint64_t> generation_{0};   // seeks and edits make earlier jobs stale

    // The worker: one job at a time, the latest of each purpose.
    std::thread worker_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Job> jobs_;
    std::vector<Job> done_;
    bool busy_ = false;
    bool stop_ = false;
    std::atomic<bool> stopping_{false};
};
