// The output's rules: a tick's frames are decided when the position enters the tick, so a mute
// acts from the next tick on; a seek forgets the mutes' tails; an edit keeps the tick being
// heard where the new version sounds the same there.
#include "lib/song_player.h"

#include <algorithm>

#include "song/song_diff.h"

namespace {

void emit(const int16_t* pcm, int64_t frames, int16_t* out) { std::copy_n(pcm, 2 * frames, out); }

void emit(const int16_t* pcm, int64_t frames, float* out) {
    for (int64_t i = 0; i < 2 * frames; ++i) out[i] = static_cast<float>(pcm[i]) / 32768.0f;
}

}  // namespace

SongPlayer::SongPlayer(SongDescription song, std::unique_ptr<Engine> engine, const PassOptions& options)
    : pass_(std::move(song), std::move(engine), options),
      mutes_(static_cast<size_t>(pass_.slotCount()), 0),
      enginePcm_(2 * static_cast<size_t>(pass_.longestTick())) {}

SongPosition SongPlayer::position() const {
    const TempoMap& tempo = pass_.tempo();
    SongPosition at;
    at.frame = position_;
    at.tick = position_ >= lengthFrames() ? pass_.tickCount() : static_cast<int>(tempo.tickAtFrame(position_));
    const BarPosition bar = tempo.barOfTick(at.tick);
    at.bar = bar.bar;
    at.beat = bar.beat;
    const Tempo inForce = tempo.tempoOfTick(at.tick);
    at.bpm = inForce.bpm;
    at.tpb = inForce.tpb;
    return at;
}

template <class Sample>
int SongPlayer::render(Sample* out, int frames) {
    const int64_t start = position_;
    int written = 0;
    try {
        while (written < frames && position_ < lengthFrames()) {
            if (source_ == Source::None || position_ >= tickEnd_) enterTick(static_cast<int>(pass_.tempo().tickAtFrame(position_)));
            int64_t n = std::min<int64_t>(frames - written, tickEnd_ - position_);
            if (source_ == Source::Audio) {
                int64_t contiguous = 0;
                const int16_t* pcm = pass_.audio().framesAt(position_, contiguous);
                n = std::min(n, contiguous);
                emit(pcm, n, out + 2 * static_cast<int64_t>(written));
            } else {
                emit(enginePcm_.data() + 2 * (position_ - tickStart_), n, out + 2 * static_cast<int64_t>(written));
            }
            position_ += n;
            written += static_cast<int>(n);
        }
    } catch (...) {
        position_ = start;
        reenter();
        throw;
    }
    return written;
}

template int SongPlayer::render(int16_t* out, int frames);
template int SongPlayer::render(float* out, int frames);

void SongPlayer::enterTick(int tick) {
    source_ = Source::None;
    if (fromAudio() && pass_.frontierTick() <= tick) pass_.passOn(tick + 1 - pass_.frontierTick());
    if (fromAudio() && pass_.frontierTick() > tick) {
        source_ = Source::Audio;
    } else {
        enterFromEngine(tick);
    }
    tick_ = tick;
    tickStart_ = pass_.tempo().tickStartFrame(tick);
    tickEnd_ = pass_.tempo().tickStartFrame(tick + 1);
}

void SongPlayer::enterFromEngine(int tick) {
    // Once mutes have acted, the engine must go on from the state the output has reached;
    // before that any clean engine at the tick will do.
    if (tainted_ && engineFollows_ == tick && pass_.engineUsable() && pass_.enginePosition() == tick) {
        // It stands there.
    } else if (tainted_ && followed_ && followedTick_ == tick) {
        pass_.restore(*followed_, false);
    } else {
        pass_.bringCleanTo(tick);
    }
    followed_.reset();
    engineFollows_ = -1;
    pass_.setMutes(mutes_);
    if (anyMuted()) tainted_ = true;
    pass_.renderTick(enginePcm_.data());
    engineFollows_ = tick + 1;
    source_ = Source::Engine;
}

void SongPlayer::reenter() {
    source_ = Source::None;
    tick_ = -1;
    engineFollows_ = -1;
    followed_.reset();
}

void SongPlayer::seek(int64_t frame) {
    position_ = std::clamp<int64_t>(frame, 0, lengthFrames());
    tainted_ = false;
    reenter();
    if (position_ >= lengthFrames()) return;
    // Into the audio kept, nothing to do; elsewhere the engine goes there now, clean, so that
    // the next render only renders the tick itself, with the mutes in force then.
    const int tick = static_cast<int>(pass_.tempo().tickAtFrame(position_));
    if (fromAudio() && tick < pass_.frontierTick()) return;
    pass_.bringCleanTo(tick);
}

void SongPlayer::setMuted(int slot, bool muted) { mutes_[static_cast<size_t>(slot)] = muted ? 1 : 0; }

bool SongPlayer::anyMuted() const {
    return std::any_of(mutes_.begin(), mutes_.end(), [](uint8_t m) { return m != 0; });
}

int SongPlayer::prepare(int maxTicks) {
    if (maxTicks > 0 && pass_.frontierTick() < pass_.tickCount()) {
        // The engine is about to leave the output's state; where that state cannot be had again
        // from a checkpoint (mutes have acted), it is kept aside.
        if (tainted_ && engineFollows_ >= 0 && !followed_) {
            followed_ = pass_.snapshot();
            followedTick_ = engineFollows_;
        }
        engineFollows_ = -1;
    }
    return pass_.passOn(maxTicks);
}

int SongPlayer::update(SongDescription song, std::unique_ptr<Engine> engine) {
    const SongDescription& old = pass_.song();
    const bool same = sameGraph(old, song);
    // A song that got longer or shorter differs from the shorter one's end on.
    const int limit = old.tickCount == song.tickCount ? song.tickCount : std::min(old.tickCount, song.tickCount);
    const int changed = same ? std::min(firstChangedTick(old, song).value_or(limit), limit) : 0;
    // The tick being heard goes on where it sounds the same in the new version.
    const bool keepTick = same && source_ != Source::None && tick_ < changed;
    const int64_t newLength = engine->tempoMap().songFrames();

    // What can fail first, so that the old version stays whole.
    mutes_.reserve(static_cast<size_t>(song.machineCount()));
    if (enginePcm_.size() < 2 * static_cast<size_t>(engine->longestTick())) {
        enginePcm_.resize(2 * static_cast<size_t>(engine->longestTick()));
    }
    pass_.replaceSong(std::move(song), std::move(engine), same, changed);

    mutes_.resize(static_cast<size_t>(pass_.slotCount()), 0);
    if (followed_ && followedTick_ > changed) followed_.reset();
    if (engineFollows_ >= 0 && pass_.enginePosition() != engineFollows_) engineFollows_ = -1;
    if (!keepTick) {
        position_ = std::min(position_, newLength);
        tainted_ = false;
        reenter();
    }
    return changed;
}
