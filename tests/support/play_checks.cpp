// The check walks the heard frames with a guess of what is playing (a version, a song frame,
// or silence) and compares tick by tick with that version's offline render. Where they part, the
// playback must have switched there to something the listener asked for; anything else is a
// fault. A mute acts from the tick rendered after it: each tick may have any mask that was
// current while it could have been rendered.
#include "support/play_checks.h"

#include <algorithm>
#include <climits>
#include <map>
#include <memory>

#include "engine/engine.h"
#include "machines/qrb_drum.h"
#include "machines/qrb_glitch.h"
#include "machines/qrb_monsta.h"
#include "platform/audio_device.h"
#include "support/renders.h"
#include "support/song_builder.h"

namespace {

constexpr int64_t kTick = StressSong::kTickFrames;
constexpr int64_t kCutLead = 4096;           // TickStreamer::kCutLeadFrames
constexpr int64_t kMaxAdvance = 1200;        // the most the test moves the cursor between passes
constexpr int64_t kRenderedAhead = kRingFrames + 2 * kTick + kMaxAdvance;  // from render to hearing
constexpr int64_t kRecent = 8 * 44100;       // a seek is taken within this
constexpr int64_t kEditComesIn = 15435 + kTick + kCutLead + kMaxAdvance;  // the lead, whole ticks, the cut
constexpr int64_t kAccept = 32;              // frames a guess must explain to be taken
constexpr int64_t kExplainAtMost = 4096;     // how far candidates are compared

struct Guess {
    int version = 0;
    int64_t frame = 0;
    bool silent = true;
};

class Checker {
public:
    Checker(const std::vector<int16_t>& heard, const std::vector<PlayEvent>& events, const std::vector<SongDescription>& versions)
        : heard_(heard), events_(events), versions_(versions), frames_(static_cast<int64_t>(heard.size() / 2)) {
        // An edit has had time to come in once a settle after it is this far behind.
        for (size_t e = 0; e < events_.size(); ++e) {
            if (events_[e].kind != PlayEvent::Edit) continue;
            for (size_t s = e + 1; s < events_.size(); ++s) {
                if (events_[s].kind != PlayEvent::Settle) continue;
                deadlines_.push_back({events_[s].at + kEditComesIn, events_[e].version});
                break;
            }
        }
        for (const PlayEvent& event : events_) {
            if (event.kind == PlayEvent::Mask) masks_.push_back(event);
            if (event.kind == PlayEvent::Pause) firstPause_ = std::min(firstPause_, event.at);
        }
    }

    HeardCheck run() {
        Guess guess;
        int64_t i = 0;
        while (i < frames_ && result_.fault.empty()) {
            if (guess.silent && silentAt(i)) {
                if (!silenceAllowed(i)) return fail(i, guess, "silence where nothing paused or ended the song");
                ++i;
                continue;
            }
            const int64_t length = guess.silent ? 0 : std::min(frames_ - i, (guess.frame / kTick + 1) * kTick - guess.frame);
            int mask = 0;
            const int64_t matched = length > 0 ? bestPrefix(guess, i, length, mask) : 0;
            if (matched > 0) {
                checkStretch(i, guess, matched, mask);
                i += matched;
                guess.frame += matched;
            }
            if (matched == length && length > 0) continue;
            if (!switchAt(i, guess)) return fail(i, guess, "nothing the listener asked for explains what was heard");
        }
        checkPauses();
        return result_;
    }

private:
    HeardCheck fail(int64_t i, const Guess& guess, const std::string& what) {
        if (result_.fault.empty()) {
            result_.fault = "heard frame " + std::to_string(i) + " (playing version " + std::to_string(guess.version) +
                            (guess.silent ? ", silent" : " at song frame " + std::to_string(guess.frame)) + "): " + what;
        }
        return result_;
    }

    // The render of a version with a mask, as far as `frame` (rendered as far as asked).
    const std::vector<int16_t>& render(int version, int mask, int64_t frame) {
        Render& render = renders_[{version, mask}];
        if (render.engine == nullptr) {
            render.engine = startEngine(versions_[static_cast<size_t>(version)]);
            render.engine->setSendsMuted(StressSong::kDrum, (mask & 1) != 0);
            render.engine->setSendsMuted(StressSong::kLead, (mask & 2) != 0);
        }
        while (static_cast<int64_t>(render.samples.size() / 2) <= frame && !render.engine->atEnd()) {
            const std::vector<int16_t> tick = renderTicks(*render.engine, 1);
            render.samples.insert(render.samples.end(), tick.begin(), tick.end());
        }
        return render.samples;
    }

    bool silentAt(int64_t i) const { return heard_[2 * i] == 0 && heard_[2 * i + 1] == 0; }

    int64_t prefix(int version, int mask, int64_t frame, int64_t i, int64_t length) {
        const std::vector<int16_t>& samples = render(version, mask, frame + length);
        const int64_t rendered = static_cast<int64_t>(samples.size() / 2);
        int64_t n = 0;
        for (; n < length && frame + n >= 0; ++n) {
            const int64_t f = frame + n;
            const int16_t left = f < rendered ? samples[2 * f] : 0, right = f < rendered ? samples[2 * f + 1] : 0;
            if (heard_[2 * (i + n)] != left || heard_[2 * (i + n) + 1] != right) break;
        }
        return n;
    }

    // The masks a tick heard from `i` on may have been rendered with.
    std::vector<int> masksAround(int64_t i) const {
        std::vector<int> masks = {0};
        for (const PlayEvent& event : masks_) {
            if (event.at > i + kTick) break;
            if (event.at < i - kRenderedAhead) masks = {event.mask};
            else masks.push_back(event.mask);
        }
        return masks;
    }

    int64_t bestPrefix(const Guess& guess, int64_t i, int64_t length, int& mask) {
        int64_t best = -1;
        for (const int m : masksAround(i)) {
            const int64_t n = prefix(guess.version, m, guess.frame, i, length);
            if (n > best) {
                best = n;
                mask = m;
            }
            if (n == length) break;
        }
        return best;
    }

    // How many frames from `i` on the guess explains, tick by tick, up to kExplainAtMost.
    int64_t explains(const Guess& guess, int64_t i) {
        const int64_t goal = std::min(kExplainAtMost, frames_ - i);
        int64_t done = 0;
        while (done < goal) {
            const int64_t frame = guess.frame + done;
            const int64_t length = std::min(goal - done, (frame / kTick + 1) * kTick - frame);
            int mask = 0;
            const int64_t n = bestPrefix({guess.version, frame, false}, i + done, length, mask);
            done += n;
            if (n < length) break;
        }
        return done;
    }

    // The oldest version that may still be heard at `i`: an edit has had time to come in by then.
    int requiredVersion(int64_t i) const {
        int required = 0;
        for (const auto& [deadline, version] : deadlines_) {
            if (deadline <= i) required = std::max(required, version);
        }
        return required;
    }

    int newestVersion(int64_t i) const {
        int newest = 0;
        for (const PlayEvent& event : events_) {
            if (event.kind == PlayEvent::Edit && event.at <= i) newest = std::max(newest, event.version);
        }
        return newest;
    }

    // What playback switched to at `i`, among what the listener asked for: the candidate that
    // explains the most of what follows (a later switch may cut any of them short).
    bool switchAt(int64_t i, Guess& guess) {
        // Silence where a pause may have made it: a render's silence (past the song's end) would
        // explain it as well, but tell nothing of where playback stands.
        if (silentAt(i) && silenceAllowed(i)) {
            guess.silent = true;
            return true;
        }
        const int oldest = requiredVersion(i), newest = newestVersion(i);
        Guess best;
        int64_t bestLength = 0;
        int kind = 0;
        const auto consider = [&](const Guess& candidate, int candidateKind) {
            const int64_t length = explains(candidate, i);
            if (length > bestLength) {
                best = candidate;
                bestLength = length;
                kind = candidateKind;
            }
        };
        if (!guess.silent) {
            // An edit takes over at the same song frame, with a newer version.
            for (int v = newest; v >= std::max(oldest, guess.version + 1); --v) consider({v, guess.frame, false}, 1);
            // A loop turns back at its end.
            for (const PlayEvent& event : events_) {
                if (event.kind != PlayEvent::LoopOn || event.at > i || guess.frame != event.loopEnd * kTick) continue;
                for (int v = newest; v >= oldest; --v) consider({v, event.loopFirst * kTick, false}, 2);
            }
        }
        // A seek or a resume: from just after the cursor of a pass that came after the key.
        const std::vector<int> masks = masksAround(i);
        int versionBefore = newest;  // the newest version an edit logged before the event brought
        for (auto event = events_.rbegin(); event != events_.rend(); ++event) {
            if (event->kind == PlayEvent::Edit) versionBefore = std::min(versionBefore, event->version - 1);
            const bool target = event->kind == PlayEvent::Seek || event->kind == PlayEvent::LoopOn;
            if (!target || event->at > i || event->at < i - kRecent) continue;
            const int64_t frame = event->kind == PlayEvent::Seek ? event->frame : event->loopFirst * kTick;
            // Prepared from the version of the time, or a newer one.
            const int from = std::max(oldest, versionBefore);
            for (int64_t k = 0; k <= std::min<int64_t>(i - event->at, kRingFrames); ++k) {
                for (int v = newest; v >= from; --v) {
                    const bool first = std::any_of(masks.begin(), masks.end(), [&](int m) { return prefix(v, m, frame + k, i, 1) == 1; });
                    if (first) consider({v, frame + k, false}, 3);
                }
            }
        }
        if (bestLength >= std::min(kAccept, frames_ - i)) {
            guess = best;
            result_.edits += kind == 1 ? 1 : 0;
            result_.wraps += kind == 2 ? 1 : 0;
            result_.jumps += kind == 3 ? 1 : 0;
            return true;
        }
        return false;
    }

    bool silenceAllowed(int64_t i) const {
        return i >= firstPause_ || i < kCutLead + kMaxAdvance;  // before the first pass's cut
    }

    void checkStretch(int64_t i, const Guess& guess, int64_t length, int mask) {
        // A version that an edit should have replaced by now, where the edit sounds different.
        const int required = requiredVersion(i);
        if (guess.version < required && prefix(required, mask, guess.frame, i, length) != length) {
            fail(i, guess, "version " + std::to_string(guess.version) + " is still heard where version " +
                               std::to_string(required) + " should have taken over");
        }
        // Past a loop's end while it has been on all along.
        const PlayEvent* loop = nullptr;
        for (const PlayEvent& event : events_) {
            if (event.at > i) break;
            if (event.kind == PlayEvent::LoopOn) loop = &event;
            if (event.kind == PlayEvent::LoopOff) loop = nullptr;
        }
        if (loop != nullptr && loop->at < i - kRenderedAhead && guess.frame == loop->loopEnd * kTick) {
            fail(i, guess, "played on past the loop's end");
        }
    }

    void checkPauses() {
        for (size_t p = 0; p < events_.size(); ++p) {
            if (events_[p].kind != PlayEvent::Pause) continue;
            int64_t until = frames_;
            for (size_t r = p + 1; r < events_.size(); ++r) {
                if (events_[r].kind == PlayEvent::Resume) {
                    until = events_[r].at;
                    break;
                }
            }
            for (int64_t i = events_[p].at + kCutLead + kMaxAdvance + 1; i < until; ++i) {
                if (!silentAt(i)) {
                    fail(i, {}, "sound while paused");
                    return;
                }
            }
        }
    }

    const std::vector<int16_t>& heard_;
    const std::vector<PlayEvent>& events_;
    const std::vector<SongDescription>& versions_;
    const int64_t frames_;
    struct Render {
        std::unique_ptr<Engine> engine;
        std::vector<int16_t> samples;
    };
    std::map<std::pair<int, int>, Render> renders_;
    std::vector<std::pair<int64_t, int>> deadlines_;  // (heard frame, version)
    std::vector<PlayEvent> masks_;
    int64_t firstPause_ = INT64_MAX;
    HeardCheck result_;
};

}  // namespace

SongDescription stressSong() {
    const int ticks = StressSong::kTicks;
    SongBuilder builder(ticks);
    Rows drumRows(ticks, emptyRow(QrbDrum::kRowBytes));
    for (int t = 0; t < ticks; t += 4) drumRows[t] = {40, 10, 20, 0, 50, 0, 12, 128, 20, 0, 50, 0, 60, 0, 230, 200, 220};
    const int drum = builder.addMachine(MachineType::Drum, drumRows);

    // The lead is plain (one voice, no filter); the pad has two voices and glides.
    const std::vector<uint8_t> plain = {1, 2, 160, 128, 0, 0, 128, 0, 0, 128, 0, 0, 128, 0, 1,
                                        10, 200, 5, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128};
    const std::vector<uint8_t> patch = {2,  2,   200, 128, 3,  100, 140, 0,   0,  128, 20, 0,  128, 20, 1,
                                        10, 200, 5,   10,  1,  10,  100, 5,   10, 0, 0, 0, 20, 128};
    Rows leadRows(ticks, withNotes(emptyRow(QrbMonsta::kGlobals), {0}));
    leadRows[0] = withNotes(plain, {0x51});
    for (int t = 2; t < ticks; t += 2) leadRows[t] = withNotes(emptyRow(QrbMonsta::kGlobals), {0x51 + (t / 2) % 5});
    const int lead = builder.addMachine(MachineType::Monsta, leadRows);

    Rows padRows(ticks, withNotes(emptyRow(QrbMonsta::kGlobals), {0}));
    padRows[0] = withNotes(patch, {0x41});
    const int notes[] = {0x48, 0x45, 0x41, 0x3A};
    for (int t = 4; t < ticks; t += 4) padRows[t] = withNotes(emptyRow(QrbMonsta::kGlobals), {notes[t / 4 % 4]});
    const int pad = builder.addMachine(MachineType::Monsta, padRows);

    Rows glitchRows(ticks, emptyRow(QrbGlitch::kRowBytes));
    glitchRows[0] = {QrbGlitch::Loop, 20, 32, 1, 4, 3, 100, 16};
    for (int t = 12; t < ticks; t += 24) {
        glitchRows[t] = row(QrbGlitch::kRowBytes, {{QrbGlitch::GlitchTrigger, t % 48 == 12 ? QrbGlitch::Stretch : QrbGlitch::Gate}});
    }
    const int glitch = builder.addMachine(MachineType::Glitch, glitchRows, 0);
    const int delay = builder.addMachine(MachineType::Delay, {{0, 0, 254, 254, 20, 25, 0, 0, 230, 230}}, 0);
    const int reverb = builder.addMachine(MachineType::Reverb, {{0, 200, 254, 200, 0}}, 0);
    builder.connect(drum, 0, 200).connect(lead, 0, 90).connect(pad, glitch, 180).connect(glitch, 0, 200);
    builder.connect(glitch, delay).connect(pad, reverb, 150).connect(delay, 0, 180).connect(reverb, 0, 160);
    return builder.description();
}

HeardCheck checkHeard(const std::vector<int16_t>& heard, const std::vector<PlayEvent>& events,
                      const std::vector<SongDescription>& versions) {
    return Checker(heard, events, versions).run();
}
