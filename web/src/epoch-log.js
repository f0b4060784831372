// What the engine Worker has sent to the worklet in the playing epoch and not yet heard: one
// entry per chunk, {offset (frames into the epoch), songFrame (of the chunk's first frame),
// frames}. Chunks never cross a loop's wrap, so each is one stretch of the song.
export class EpochLog {
    #entries = [];

    clear() {
        this.#entries = [];
    }

    add(offset, songFrame, frames) {
        this.#entries.push({ offset, songFrame, frames });
    }

    // Forgets the chunks played up to `offset`.
    playedTo(offset) {
        let drop = 0;
        while (drop < this.#entries.length && this.#entries[drop].offset + this.#entries[drop].frames <= offset) ++drop;
        if (drop > 0) this.#entries.splice(0, drop);
    }

    // The song frame sent at epoch offset `offset`, or -1 when that offset was not sent.
    songFrameAt(offset) {
        for (const entry of this.#entries) {
            if (offset >= entry.offset && offset < entry.offset + entry.frames) return entry.songFrame + (offset - entry.offset);
        }
        return -1;
    }

    // The first offset, not before `from`, whose song frame is `frame` or later in the same
    // stretch: where an edit from `frame` on is first heard. -1 when none was sent.
    firstOffsetReaching(frame, from) {
        for (const entry of this.#entries) {
            const end = entry.offset + entry.frames;
            if (end <= from || entry.songFrame + entry.frames <= frame) continue;
            const offset = Math.max(from, entry.offset + Math.max(0, frame - entry.songFrame));
            if (offset < end) return offset;
        }
        return -1;
    }

    // The offset, not before `from`, where the song frame `frame` would be sent: where a loop
    // that ends at `frame` wraps. -1 when the chunks sent do not reach it.
    offsetOfFrame(frame, from) {
        for (const entry of this.#entries) {
            const at = entry.offset + (frame - entry.songFrame);
            if (frame > entry.songFrame && frame <= entry.songFrame + entry.frames && at >= from) return at;
        }
        return -1;
    }

    // The first offset, not before `from`, where the song jumps (a loop's wrap), and the frame
    // that would have followed; null when the chunks run straight on.
    firstJump(from) {
        for (let k = 1; k < this.#entries.length; ++k) {
            const before = this.#entries[k - 1];
            const next = before.songFrame + before.frames;
            if (this.#entries[k].songFrame !== next && this.#entries[k].offset >= from) {
                return { offset: this.#entries[k].offset, songFrame: next };
            }
        }
        return null;
    }
}
