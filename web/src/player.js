// The page's side of the player: it starts the engine Worker and, on the first click, the
// AudioContext and the player worklet, joins the two with a MessageChannel (audio never passes
// through this thread), and turns the listener's actions into commands. It knows where the song
// is heard from the worklet's reports and the context's clock.
import { FRAME_RATE } from './song-time.js';

export class Player extends EventTarget {
    #worker;
    #context = null;
    #node = null;
    #analysers = null;
    #starting = null;
    #timeline = null;       // { lengthFrames, barFrames, beatFrames, tickCount }
    #report = { epoch: 0, offset: 0, songFrame: 0, contextFrame: 0, ended: false, underruns: 0 };
    #targetFrame = 0;       // where a seek asked for goes, until the worklet reports it
    #seekPending = false;
    #seekEpoch = 0;         // the epoch playing when the last seek was asked for
    #memoryWaiter = null;
    #loop = null;           // { from, to } frames
    #mutes = [];
    #passedFrames = 0;
    #wavWaiters = [];
    #opened = null;
    #seekTimes = [];
    #edits = [];
    // async (context, playerNode) => the node to connect to the speakers instead (for tests).
    beforeOutput = null;

    constructor() {
        super();
        this.#worker = new Worker(new URL('./engine-worker.js', import.meta.url), { type: 'module' });
        this.#worker.onmessage = ({ data }) => this.#onWorker(data);
        this.#worker.onerror = (event) => this.#error(`the engine Worker failed: ${event.message ?? 'unknown error'}`);
        const wasm = fetch(new URL('./lantern.wasm', import.meta.url));
        this.ready = WebAssembly.compileStreaming(wasm).then((module) => {
            this.#worker.postMessage({ type: 'init', module });
        });
    }

    // Opens a song image; `timing` is { ticksPerBar, tpb } from its compile.
    async open(image, timing) {
        await this.ready;
        const done = new Promise((resolve, reject) => { this.#opened = { resolve, reject }; });
        const copy = image.slice().buffer;
        this.#worker.postMessage({ type: 'open', image: copy, timing }, [copy]);
        this.#loop = null;
        this.#targetFrame = 0;
        this.#seekPending = true;
        return done;
    }

    // Another version of the song, heard from the first bar that changed. `since` (a
    // performance.now() time, the keystroke's) starts the edit's clock for editLatencies.
    update(image, timing, since = performance.now()) {
        const copy = image.slice().buffer;
        this.#edits.push({ since, sent: performance.now() });
        if (this.#edits.length > 16) this.#edits.shift();
        this.#worker.postMessage({ type: 'update', image: copy, timing }, [copy]);
    }

    // The last edits: { since, sent, readyAt, heardAt, updateMs } (ms, performance.now()).
    // readyAt: the new version is in place, its audio with the worklet from where the change is
    // first heard (or, where nothing queued needed replacing, the engine has it); heardAt: that
    // audio reached the speakers, which waits for the music to get to the change.
    get editLatencies() {
        return this.#edits.filter((edit) => edit.heardAt !== undefined);
    }

    get started() {
        return this.#context !== null;
    }

    get playing() {
        return this.#context?.state === 'running';
    }

    get context() {
        return this.#context;
    }

    // The two analysers (left, right) that the meters read, once started.
    get analysers() {
        return this.#analysers;
    }

    get timeline() {
        return this.#timeline;
    }

    get loop() {
        return this.#loop;
    }

    get passedFrames() {
        return this.#passedFrames;
    }

    // The worklet's last report: { epoch, offset, songFrame, contextFrame, ended, underruns }.
    get lastReport() {
        return this.#report;
    }

    get underruns() {
        return this.#report.underruns;
    }

    // Starts the audio: call it from a click or a key (browsers require a gesture).
    start() {
        this.#starting ??= this.#startAudio();
        return this.#starting;
    }

    async #startAudio() {
        // 44,100 frames a second, the engine's own rate: nothing is resampled.
        const context = new AudioContext({ sampleRate: FRAME_RATE, latencyHint: 'interactive' });
        this.#context = context;
        await context.audioWorklet.addModule(new URL('./player-worklet.js', import.meta.url));
        const channel = new MessageChannel();
        this.#node = new AudioWorkletNode(context, 'lantern-player', {
            numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
        });
        this.#node.port.postMessage({ type: 'feed', port: channel.port2 }, [channel.port2]);
        this.#node.port.onmessage = ({ data }) => this.#onWorklet(data);
        // A test's hook may put a node of its own between the player and the speakers.
        const output = (await this.beforeOutput?.(context, this.#node)) ?? this.#node;
        output.connect(context.destination);
        const splitter = context.createChannelSplitter(2);
        this.#node.connect(splitter);
        this.#analysers = [0, 1].map((channelIndex) => {
            const analyser = context.createAnalyser();
            analyser.fftSize = 2048;
            analyser.smoothingTimeConstant = 0;
            splitter.connect(analyser, channelIndex);
            return analyser;
        });
        this.#worker.postMessage({ type: 'connect', port: channel.port1 }, [channel.port1]);
        // Where a seek made before the start asked to be.
        this.#worker.postMessage({ type: 'seek', frame: this.#targetFrame });
        if (context.state !== 'running') await context.resume();
        this.dispatchEvent(new Event('state'));
    }

    async togglePause() {
        if (!this.started) return this.start();
        if (this.#context.state === 'running') await this.#context.suspend();
        else await this.#context.resume();
        this.dispatchEvent(new Event('state'));
    }

    // The song frame being heard now (or about to be, when paused or seeking).
    get frame() {
        if (this.#seekPending || this.#context === null) return this.#targetFrame;
        const r = this.#report;
        if (r.ended) return this.#timeline?.lengthFrames ?? r.songFrame;
        let frame = r.songFrame;
        if (this.#context.state === 'running') {
            const since = Math.max(0, Math.round(this.#context.currentTime * FRAME_RATE) - r.contextFrame);
            // Within a report's interval (a chunk, 46 ms) the song runs on straight.
            frame += Math.min(since, 4096);
        }
        if (this.#loop !== null && frame >= this.#loop.to && r.songFrame < this.#loop.to) frame = this.#loop.from + (frame - this.#loop.to);
        return Math.min(frame, this.#timeline?.lengthFrames ?? frame);
    }

    seek(frame) {
        const length = this.#timeline?.lengthFrames ?? 0;
        this.#targetFrame = Math.max(0, Math.min(frame, Math.max(0, length - 1)));
        this.#seekPending = true;
        this.#seekEpoch = this.#report.epoch;
        this.#seekTimes.push({ at: performance.now(), frame: this.#targetFrame });
        if (this.#seekTimes.length > 16) this.#seekTimes.shift();
        this.#worker.postMessage({ type: 'seek', frame: this.#targetFrame });
        this.dispatchEvent(new Event('position'));
    }

    // A loop over [from, to) frames, or none.
    setLoop(range) {
        this.#loop = range;
        this.#worker.postMessage({ type: 'loop', range });
        this.dispatchEvent(new Event('state'));
    }

    // Lets the first pass wait for up to `milliseconds` (a compile beside it wants the processor).
    holdPass(milliseconds) {
        this.#worker.postMessage({ type: 'hold', milliseconds });
    }

    setMutes(slots) {
        this.#mutes = [...slots];
        this.#worker.postMessage({ type: 'mutes', slots: this.#mutes });
    }

    // The WAV of the whole song, rendered in the Worker: a Blob.
    wav() {
        return new Promise((resolve, reject) => {
            this.#wavWaiters.push({ resolve, reject });
            if (this.#wavWaiters.length === 1) this.#worker.postMessage({ type: 'wav' });
        });
    }

    // { heapBytes, memoryBytes } of the engine Worker.
    memory() {
        return new Promise((resolve) => {
            this.#memoryWaiter = resolve;
            this.#worker.postMessage({ type: 'memory' });
        });
    }

    // How long the last seeks took from the command to the worklet playing them (ms).
    get seekLatencies() {
        return this.#seekTimes.filter((s) => s.heardAt !== undefined).map((s) => s.heardAt - s.at);
    }

    // When the frame the worklet reported as rendered reaches the speakers (performance.now()).
    #heardTime(report) {
        const renderedAt = performance.now() - Math.max(0, this.#context.currentTime * FRAME_RATE - report.contextFrame) / 44.1;
        return renderedAt + 1000 * (this.#context.outputLatency || this.#context.baseLatency || 0);
    }

    #onWorklet(report) {
        if (report.type !== 'position') return;
        for (const edit of this.#edits) {
            if (edit.heardAt === undefined && edit.epoch >= 0 && report.epoch >= edit.epoch && report.offset > 0) {
                edit.heardAt = this.#heardTime(report);
            }
        }
        const epochChanged = report.epoch !== this.#report.epoch;
        this.#report = report;
        if (epochChanged || this.#seekPending) {
            const pending = this.#seekTimes.find((s) => s.heardAt === undefined && s.frame <= report.songFrame &&
                report.songFrame < s.frame + 8192);
            if (pending && this.#context) {
                pending.heardAt = this.#heardTime(report);
            }
            if (report.epoch > this.#seekEpoch && report.offset > 0) this.#seekPending = false;
        }
        this.dispatchEvent(new Event('position'));
    }

    #onWorker(message) {
        switch (message.type) {
            case 'edit-ready': {
                const edit = this.#edits.find((e) => e.epoch === message.epoch);
                if (edit) edit.readyAt = message.at - performance.timeOrigin;
                return;
            }
            case 'opened':
            case 'updated':
                this.#timeline = message;
                if (message.type === 'updated') {
                    const edit = this.#edits.find((e) => e.epoch === undefined);
                    if (edit) {
                        edit.epoch = message.spliceEpoch ?? -1;
                        edit.updateMs = message.updateMs;
                        // No splice: the audio sent from now on is the new version's.
                        if (edit.epoch === -1) edit.readyAt = edit.heardAt = performance.now();
                    }
                }
                this.#passedFrames = 0;
                if (message.type === 'opened') {
                    this.#opened?.resolve(message);
                    this.#opened = null;
                }
                this.dispatchEvent(new CustomEvent(message.type, { detail: message }));
                break;
            case 'pass':
                this.#passedFrames = message.frames;
                this.dispatchEvent(new CustomEvent('pass', { detail: message }));
                break;
            case 'wav': {
                const blob = new Blob([message.bytes], { type: 'audio/wav' });
                for (const waiter of this.#wavWaiters.splice(0)) waiter.resolve(blob);
                break;
            }
            case 'memory':
                this.#memoryWaiter?.(message);
                this.#memoryWaiter = null;
                break;
            case 'refused':
                // An image the engine would not take: the song playing stays.
                this.#opened?.reject(new Error(message.message));
                this.#opened = null;
                this.dispatchEvent(new CustomEvent('refused', { detail: message.message }));
                break;
            case 'error':
                this.#error(message.message);
                break;
        }
    }

    #error(message) {
        this.#opened?.reject(new Error(message));
        this.#opened = null;
        for (const waiter of this.#wavWaiters.splice(0)) waiter.reject(new Error(message));
        this.dispatchEvent(new CustomEvent('error', { detail: message }));
    }
}
