// The engine Worker: it owns the song in lantern.wasm, streams its audio straight to the
// player worklet (a MessagePort handed over by the page), passes the rest of the song ahead
// between chunks (the first pass: checkpoints and kept audio, so that seeks become copies),
// and answers the page's commands: seek, loop, mutes, edits, a WAV of the whole song.
import { Lantern, LanternError } from './lantern.mjs';
import { kCheckpointBudgetBytes, kEngineMemoryBytes } from './budget.js';
import { EpochLog } from './epoch-log.js';
import { kWavHeaderBytes, writeWavHeader } from './wav.js';

const kChunkFrames = 2048;        // 46 ms a chunk
const kAheadFrames = 22050;       // 0.5 s queued in the worklet: the Worker may be busy that long
const kSpliceMarginFrames = 2048; // a change of plan is spliced this far past where the worklet is
const kMaxCarryFrames = 11025;    // how far the worklet's last report is carried on at most
const kSliceMs = 8;               // the Worker looks at its messages at least this often
const kWavSliceFrames = 44100 * 4;
// The worklet speaks only when spoken to (posting from process() would allocate): the Worker
// asks for its position this often, and it answers with the buffers it has played.
const kPollMs = 20;

let lantern = null;
let song = null;
let image = null;
let timing = null;     // { ticksPerBar, tpb } of the song, from its compile
let feed = null;       // the port to the worklet
let epoch = 0;
let sentOffset = 0;    // frames of this epoch sent
const log = new EpochLog();
let heard = { epoch: 0, offset: 0, contextFrame: 0 };    // the worklet's last report
let heardAt = 0;         // when it came (performance.now())
let heardMoving = false; // the worklet's clock ran between its last two reports
let splicedFrom = null; // { epoch, at }: this epoch takes over from that one at `at`
let ended = false;
let loop = null;       // { from, to } in frames
let mutedSlots = new Set();
const pool = [];       // spent chunk buffers, back from the worklet
let wav = null;        // a WAV being made: { bytes, pcm, frame, exporter }
let passReported = -1;
let holdPassUntil = 0;  // the first pass gives the processor to a compile until then
let editEpoch = -1;     // the epoch that brings in the last edit, until its first chunk is sent
const kPoll = { type: 'poll' };

function post(message, transfer) {
    self.postMessage(message, transfer ?? []);
}

function messageOf(error) {
    return error instanceof LanternError ? error.message : String(error?.message ?? error);
}

function fail(error) {
    post({ type: 'error', message: messageOf(error) });
}

// An image to open or take up: one that the library refuses leaves the song playing as it was.
function takeImage(take, data) {
    try {
        take(new Uint8Array(data.image), data.timing);
    } catch (error) {
        post({ type: 'refused', message: messageOf(error) });
    }
}

// Bars and beats as frames, for the page's timeline and clock.
function timeline() {
    const ticks = song.tickCount;
    const barFrames = [];
    for (let tick = 0; tick < ticks; tick += timing.ticksPerBar) barFrames.push(song.tickFrame(tick));
    const beatFrames = [];
    for (let tick = 0; tick < ticks; tick += timing.tpb) beatFrames.push(song.tickFrame(tick));
    return { lengthFrames: song.lengthFrames, tickCount: ticks, barFrames, beatFrames };
}

function passedFrames() {
    const left = song.prepare(0);
    return song.tickFrame(song.tickCount - left);
}

function ahead() {
    if (heard.epoch === epoch) return sentOffset - heard.offset;
    if (splicedFrom !== null && heard.epoch === splicedFrom.epoch) return Math.max(0, splicedFrom.at - heard.offset) + sentOffset;
    return sentOffset;
}

// A new epoch: at once (a seek), or where the playing one reaches `at` (a splice).
function newEpoch(at) {
    const old = epoch;
    epoch += 1;
    splicedFrom = at === null ? null : { epoch: old, at };
    sentOffset = 0;
    log.clear();
    ended = false;
    feed?.postMessage({ type: 'epoch', epoch, at });
}

function takeBuffers() {
    const buffers = pool.pop();
    if (buffers !== undefined) return buffers;
    return { left: new Float32Array(kChunkFrames), right: new Float32Array(kChunkFrames) };
}

// Renders and sends one chunk of the stream; false when there is nothing more to send.
function sendChunk() {
    if (ended || feed === null) return false;
    let from = song.position().frame;
    if (loop !== null && from === loop.to) {
        // The loop's end: on from its start, in the same epoch (the seek is a copy once passed).
        song.seekFrame(loop.from);
        from = loop.from;
    }
    const end = loop !== null && from < loop.to ? loop.to : song.lengthFrames;
    if (from >= end) {
        ended = true;
        feed.postMessage({ type: 'end', epoch, offset: sentOffset });
        return false;
    }
    const frames = Math.min(kChunkFrames, end - from);
    const { left, right } = takeBuffers();
    const got = song.renderInto(left.subarray(0, frames), right.subarray(0, frames));
    feed.postMessage({ type: 'chunk', epoch, offset: sentOffset, songFrame: from, frames: got, left, right },
        [left.buffer, right.buffer]);
    log.add(sentOffset, from, got);
    if (epoch === editEpoch) {
        // The edit is in place: the worklet has the new version from the splice on.
        editEpoch = -1;
        post({ type: 'edit-ready', epoch, at: performance.timeOrigin + performance.now() });
    }
    sentOffset += got;
    return got > 0;
}

// The WAV of the whole song, a slice at a time, from the audio kept (with no mute in force)
// or from a song of its own (the mutes stay the listener's).
function wavSlice() {
    const frames = Math.min(kWavSliceFrames, song.lengthFrames - wav.frame);
    const out = wav.pcm.subarray(wav.frame * 2, (wav.frame + frames) * 2);
    if (wav.exporter === null && mutedSlots.size > 0) {
        // Muted since the WAV began: the rest comes from a song of its own.
        wav.exporter = lantern.openSong(image, { keepAudio: false, checkpointBudgetBytes: 0 });
        wav.exporter.seekFrame(wav.frame);
    }
    if (wav.exporter !== null) {
        wav.exporter.renderInto(out);
    } else {
        const back = song.position().frame;
        song.seekFrame(wav.frame);
        song.renderInto(out);
        song.seekFrame(back);
    }
    wav.frame += frames;
    if (wav.frame >= song.lengthFrames) {
        wav.exporter?.close();
        const bytes = wav.bytes;
        wav = null;
        post({ type: 'wav', bytes }, [bytes.buffer]);
    }
}

function startWav() {
    const frames = song.lengthFrames;
    const bytes = new Uint8Array(kWavHeaderBytes + frames * 4);
    writeWavHeader(bytes, frames);
    const exporter = mutedSlots.size > 0 ? lantern.openSong(image, { keepAudio: false, checkpointBudgetBytes: 0 }) : null;
    wav = { bytes, pcm: new Int16Array(bytes.buffer, kWavHeaderBytes, frames * 2), frame: 0, exporter };
}

let scheduled = false;
const wake = new MessageChannel();
wake.port1.onmessage = pump;
function schedule() {
    if (!scheduled) {
        scheduled = true;
        wake.port2.postMessage(0);
    }
}

// The Worker's loop: the stream first, then the first pass, then a WAV asked for.
function pump() {
    scheduled = false;
    if (song === null) return;
    const until = performance.now() + kSliceMs;
    let more = false;
    try {
        while (performance.now() < until) {
            if (feed !== null && !ended && ahead() < kAheadFrames) {
                if (sendChunk()) continue;
            }
            if (performance.now() < holdPassUntil) {
                // A compile is running beside: the first pass waits, the stream goes on.
                more = true;
                break;
            }
            const left = song.prepare(1);
            if (left > 0) {
                more = true;
                continue;
            }
            if (wav !== null) {
                wavSlice();
                more = wav !== null;
                continue;
            }
            more = false;
            break;
        }
        if (more && performance.now() < holdPassUntil) {
            setTimeout(schedule, kSliceMs);
            more = false;
        }
        if (performance.now() >= until) more = more || (feed !== null && !ended && ahead() < kAheadFrames) || song.prepare(0) > 0 || wav !== null;
        reportPass();
    } catch (error) {
        fail(error);
    }
    if (more) schedule();
}

function reportPass() {
    const frames = passedFrames();
    if (frames !== passReported) {
        passReported = frames;
        post({ type: 'pass', frames, memoryBytes: song.memoryBytes, heapBytes: lantern.heapBytes });
    }
}

// The worklet's report, with the buffers it has played.
function onFeed({ data }) {
    if (data.type !== 'spent') return;
    for (let i = 0; i + 1 < data.buffers.length; i += 2) pool.push({ left: data.buffers[i], right: data.buffers[i + 1] });
    heardMoving = data.contextFrame > heard.contextFrame;
    heard = { epoch: data.epoch, offset: data.offset, contextFrame: data.contextFrame };
    heardAt = performance.now();
    if (data.epoch === epoch) {
        log.playedTo(data.offset);
        splicedFrom = null;
    }
    schedule();
}

function seek(frame) {
    newEpoch(null);
    song.seekFrame(Math.max(0, Math.min(frame, song.lengthFrames)));
}

// Where a change of plan can still be spliced in: a little past where the worklet is now, its
// last report carried on by the time since (while its clock runs).
function spliceFloor() {
    const since = heardMoving ? Math.min(kMaxCarryFrames, Math.round((performance.now() - heardAt) * 44.1)) : 0;
    if (heard.epoch === epoch) return heard.offset + since + kSpliceMarginFrames;
    if (splicedFrom !== null && heard.epoch === splicedFrom.epoch) {
        return Math.max(0, heard.offset + since - splicedFrom.at) + kSpliceMarginFrames;
    }
    return kSpliceMarginFrames;
}

// Splices the stream at `offset` of this epoch, going on from `songFrame` under the new plan:
// the engine goes there first (it may render its way from a checkpoint), then the worklet is
// told, so that the new epoch's first chunk follows at once.
function spliceAt(offset, songFrame) {
    song.seekFrame(songFrame);
    newEpoch(offset);
}

// Splices the stream at the first offset that `place(floor)` gives from the splice floor on
// (-1: none), and says whether it did. Getting the engine there can take a while, and the
// worklet plays on meanwhile: the place is looked up again once it is there, and a little
// further on costs only the frames between.
function spliceAhead(place) {
    let at = place(spliceFloor());
    if (at < 0) return false;
    song.seekFrame(log.songFrameAt(at));
    const later = place(spliceFloor());
    if (later > at) at = later;
    spliceAt(at, log.songFrameAt(at));
    return true;
}

function setLoop(range) {
    const previous = loop;
    loop = range;
    if (range !== null) {
        const playing = heard.epoch === epoch ? log.songFrameAt(heard.offset) : -1;
        const at = playing >= 0 ? playing : song.position().frame;
        if (at < range.from || at >= range.to) {
            seek(range.from);
            return;
        }
        // Audio sent past the loop's end is replaced by the loop's start from where it wraps.
        const wrap = log.offsetOfFrame(range.to, heard.epoch === epoch ? heard.offset : 0);
        if (wrap >= 0 && wrap < sentOffset) {
            spliceAt(wrap, range.from);
        } else if (song.position().frame > range.to) {
            spliceAt(sentOffset, range.from);
        }
        return;
    }
    if (previous !== null) {
        const jump = log.firstJump(heard.epoch === epoch ? heard.offset : 0);
        if (jump !== null) spliceAt(jump.offset, jump.songFrame);
    }
}

function setMutes(slots) {
    if (slots.length === mutedSlots.size && slots.every((slot) => mutedSlots.has(slot))) return;
    mutedSlots = new Set(slots);
    if (song === null) return;   // applied when a song opens
    for (let slot = 1; slot < song.slotCount; ++slot) song.setMuted(slot, mutedSlots.has(slot));
    // The mutes act from the next tick rendered: the audio queued is rendered again.
    spliceAhead((floor) => (log.songFrameAt(floor) >= 0 ? floor : -1));
}

function update(bytes, newTiming) {
    const started = performance.now();
    holdPassUntil = 0;
    const changed = song.update(bytes);
    image = bytes;
    timing = newTiming;
    loop = loop !== null && loop.to <= song.lengthFrames ? loop : null;
    passReported = -1;
    let spliceEpoch = null;
    if (changed < song.tickCount) {
        const from = song.tickFrame(changed);
        if (spliceAhead((floor) => log.firstOffsetReaching(from, floor))) spliceEpoch = editEpoch = epoch;
    }
    // The epoch in which the edit is first heard (null: the audio sent on is already the new version's).
    post({ type: 'updated', changedTick: changed, spliceEpoch, updateMs: performance.now() - started, ...timeline() });
}

function open(bytes, newTiming) {
    // The new song first: an image that fails validation leaves the old one playing.
    const opened = lantern.openSong(bytes, { checkpointBudgetBytes: kCheckpointBudgetBytes, keepAudio: true });
    song?.close();
    wav?.exporter?.close();
    wav = null;
    song = opened;
    image = bytes;
    timing = newTiming;
    loop = null;
    passReported = -1;
    for (const slot of mutedSlots) if (slot < song.slotCount) song.setMuted(slot, true);
    newEpoch(null);
    post({ type: 'opened', ...timeline(), slotKinds: song.slotKinds });
}

self.onmessage = ({ data }) => {
    try {
        switch (data.type) {
            case 'init':
                lantern = Lantern.instantiate(data.module, { maximumMemoryBytes: kEngineMemoryBytes });
                break;
            case 'open': takeImage(open, data); break;
            case 'connect':
                feed = data.port;
                feed.onmessage = onFeed;
                newEpoch(null);
                setInterval(() => feed.postMessage(kPoll), kPollMs);
                break;
            case 'seek': seek(data.frame); break;
            case 'loop': setLoop(data.range); break;
            case 'mutes': setMutes(data.slots); break;
            case 'update': takeImage(update, data); break;
            case 'wav': if (wav === null) startWav(); break;
            case 'hold': holdPassUntil = performance.now() + data.milliseconds; break;
            case 'memory': post({ type: 'memory', heapBytes: lantern.heapBytes, memoryBytes: song?.memoryBytes ?? 0 }); break;
        }
    } catch (error) {
        fail(error);
    }
    schedule();
};
