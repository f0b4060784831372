// The audio thread's side of the player: it plays the chunks of audio that the engine Worker
// sends straight to it (a MessagePort from the Worker; the main thread is not on the way), and
// nothing else. process() only copies: it allocates nothing, takes no lock and does no I/O.
// Chunks come in epochs: a seek starts a new epoch at once; a change of plan (a loop, a mute,
// an edit) starts one at a given offset of the old epoch, so that what is heard runs on
// without a seam. Spent buffers go back to the Worker when its next message arrives, with the
// play position.

const kSlots = 256;        // chunks queued at most (the Worker keeps about 20 in flight)
const kQuantum = 128;

class PlayerProcessor extends AudioWorkletProcessor {
    constructor() {
        super();
        // The queue: a ring of chunks, in play order.
        this.lefts = new Array(kSlots).fill(null);
        this.rights = new Array(kSlots).fill(null);
        this.frames = new Int32Array(kSlots);
        this.offsets = new Float64Array(kSlots);     // the chunk's first frame within its epoch
        this.songFrames = new Float64Array(kSlots);  // the song frame of its first frame
        this.epochs = new Int32Array(kSlots);
        this.head = 0;
        this.count = 0;
        this.read = 0;               // frames of the head chunk played
        this.epoch = 0;              // the epoch playing
        this.epochOffset = 0;        // frames of it played
        this.skip = 0;               // frames of the next epoch's start to pass over
        this.pendingEpoch = -1;      // the epoch that takes over where the playing one's chunks end
        // A spliced-in epoch whose first chunk is late: the time it keeps the speakers waiting
        // is passed over in its audio, so that it stays in step with the song.
        this.catchingUp = false;
        this.songFrame = 0;          // the song frame of the next frame to play
        this.endEpoch = -1;          // the epoch whose audio ends at endOffset, once known
        this.endOffset = 0;
        this.underruns = 0;          // quanta short of audio while some was due
        this.playedQuanta = 0;
        // Spent buffers, kept until the next message from the Worker takes them back.
        this.spent = new Array(2 * kSlots + 2).fill(null);
        this.spentCount = 0;
        // The Worker's port comes from the page in the first message.
        this.feed = null;
        this.port.onmessage = (event) => {
            if (event.data.type === 'feed') {
                this.feed = event.data.port;
                this.feed.onmessage = (message) => this.onFeed(message.data);
            } else if (event.data.type === 'report') {
                this.report();
            }
        };
    }

    // From the Worker: chunks, new epochs, ends.
    onFeed(message) {
        switch (message.type) {
            case 'chunk': this.enqueue(message); break;
            case 'epoch': this.startEpoch(message); break;
            case 'end':
                this.endEpoch = message.epoch;
                this.endOffset = message.offset;
                break;
        }
        this.giveBack();
    }

    enqueue(chunk) {
        if (chunk.epoch < this.epoch || this.count === kSlots) {
            this.retire(chunk.left, chunk.right);
            return;
        }
        let { left, right, frames, offset } = chunk;
        let start = 0;
        if (chunk.epoch === this.epoch && this.skip > 0) {
            // The epoch began later than planned: its first frames were due while the old one played.
            start = Math.min(this.skip, frames);
            this.skip -= start;
        }
        if (start === frames) {
            this.retire(left, right);
            return;
        }
        const slot = (this.head + this.count) % kSlots;
        this.lefts[slot] = left;
        this.rights[slot] = right;
        this.frames[slot] = frames;
        this.offsets[slot] = offset;
        this.songFrames[slot] = chunk.songFrame;
        this.epochs[slot] = chunk.epoch;
        if (this.count === 0 && chunk.epoch === this.epoch) this.read = start;
        if (chunk.epoch === this.epoch) this.catchingUp = false;
        ++this.count;
    }

    // A new epoch: now (after), or where the playing one reaches `at` (splice).
    startEpoch({ epoch, at }) {
        if (at === null || at === undefined || this.epochOffset >= at) {
            const late = at === null || at === undefined ? 0 : this.epochOffset - at;
            this.dropFrom(0);
            this.epoch = epoch;
            this.epochOffset = late;
            this.skip = late;
            this.pendingEpoch = -1;
            this.catchingUp = at !== null && at !== undefined;
            return;
        }
        // Keep the old epoch's chunks up to `at`; the new one's chunks queue after them.
        this.dropFrom(at);
        this.pendingEpoch = epoch;
        this.pendingAt = at;
    }

    // Drops the queued audio of the playing epoch from its offset `at` on.
    dropFrom(at) {
        let kept = 0;
        for (let k = 0; k < this.count; ++k) {
            const slot = (this.head + k) % kSlots;
            const first = this.offsets[slot];
            if (this.epochs[slot] === this.epoch && first + this.frames[slot] <= at) {
                ++kept;
                continue;
            }
            if (this.epochs[slot] === this.epoch && first < at) {
                this.frames[slot] = at - first;
                ++kept;
                continue;
            }
            this.retire(this.lefts[slot], this.rights[slot]);
            this.lefts[slot] = this.rights[slot] = null;
        }
        this.count = kept;
        if (kept === 0) this.read = 0;
    }

    retire(left, right) {
        if (this.spentCount + 2 > this.spent.length) return;
        this.spent[this.spentCount++] = left;
        this.spent[this.spentCount++] = right;
    }

    giveBack() {
        const buffers = this.spent.slice(0, this.spentCount);
        for (let i = 0; i < this.spentCount; ++i) this.spent[i] = null;
        this.spentCount = 0;
        this.feed.postMessage({ type: 'spent', buffers, ...this.position() }, buffers.map((b) => b.buffer));
        this.report();
    }

    position() {
        return { epoch: this.epoch, offset: this.epochOffset, songFrame: this.songFrame, contextFrame: currentFrame,
            ended: this.ended() };
    }

    ended() {
        return this.endEpoch === this.epoch && this.epochOffset >= this.endOffset;
    }

    report() {
        this.port.postMessage({ type: 'position', ...this.position(), underruns: this.underruns, playedQuanta: this.playedQuanta });
    }

    process(inputs, outputs) {
        const output = outputs[0];
        const left = output[0];
        const right = output.length > 1 ? output[1] : output[0];
        let done = 0;
        while (done < kQuantum && this.count > 0) {
            const slot = this.head;
            if (this.epochs[slot] !== this.epoch) {
                // The old epoch has run out where the splice is: the new one takes over.
                if (this.pendingEpoch === this.epochs[slot]) {
                    this.epoch = this.pendingEpoch;
                    this.epochOffset = 0;
                    this.pendingEpoch = -1;
                    this.catchingUp = false;
                    continue;
                }
                this.retire(this.lefts[slot], this.rights[slot]);
                this.lefts[slot] = this.rights[slot] = null;
                this.head = (this.head + 1) % kSlots;
                --this.count;
                this.read = 0;
                continue;
            }
            const n = Math.min(kQuantum - done, this.frames[slot] - this.read);
            const fromLeft = this.lefts[slot];
            const fromRight = this.rights[slot];
            for (let i = 0; i < n; ++i) {
                left[done + i] = fromLeft[this.read + i];
                right[done + i] = fromRight[this.read + i];
            }
            done += n;
            this.read += n;
            this.epochOffset += n;
            this.songFrame = this.songFrames[slot] + this.read;
            if (this.read >= this.frames[slot]) {
                this.retire(fromLeft, fromRight);
                this.lefts[slot] = this.rights[slot] = null;
                this.head = (this.head + 1) % kSlots;
                --this.count;
                this.read = 0;
            }
        }
        if (done < kQuantum && this.count === 0 && this.pendingEpoch >= 0) {
            // The old epoch has played up to the splice and the new one has not come yet.
            this.epoch = this.pendingEpoch;
            this.epochOffset = 0;
            this.pendingEpoch = -1;
            this.catchingUp = true;
        }
        if (done < kQuantum && this.catchingUp) {
            this.skip += kQuantum - done;
            this.epochOffset += kQuantum - done;
        }
        if (done < kQuantum) {
            for (let i = done; i < kQuantum; ++i) left[i] = right[i] = 0;
            // A dropout: the epoch has begun to play and has more to come, but none is here.
            if (!this.ended() && this.epochOffset > 0) ++this.underruns;
        } else {
            ++this.playedQuanta;
        }
        return true;
    }
}

registerProcessor('lantern-player', PlayerProcessor);
