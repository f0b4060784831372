// Compiling as the listener types: each change is compiled in the compiler Worker once the
// text has rested for 150 ms; the newest text wins, one compile at a time, and a compile that
// runs past the time limit is stopped (the Worker is terminated and another started).
export const kDebounceMs = 150;
export const kCompileLimitMs = 10_000;

export class CompileClient {
    #module;
    #files = {};
    #worker = null;
    #timer = 0;
    #limit = 0;
    #running = null;     // { id, request }
    #waiting = null;     // the newest request, while one runs
    #nextId = 1;
    #onResult;
    limitMs = kCompileLimitMs;

    // onResult(result, request): result as compiler.mjs gives it, plus `milliseconds`.
    constructor(onResult) {
        this.#onResult = onResult;
        const url = new URL('./compiler.wasm', import.meta.url);
        this.#module = fetch(url).then((response) => {
            if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
            return WebAssembly.compileStreaming(response);
        });
    }

    async #ensureWorker() {
        if (this.#worker !== null) return this.#worker;
        const module = await this.#module;
        const worker = new Worker(new URL('./compile-worker.js', import.meta.url), { type: 'module' });
        worker.onmessage = ({ data }) => this.#done(data);
        worker.onerror = (event) => {
            event.preventDefault();
            this.#stopWorker();
            this.#finish({ ok: false, line: 0, column: 0, message: 'the compiler stopped', text: 'the compiler stopped' });
        };
        worker.postMessage({ type: 'init', module });
        worker.postMessage({ type: 'files', files: this.#files });
        this.#worker = worker;
        return worker;
    }

    #stopWorker() {
        this.#worker?.terminate();
        this.#worker = null;
    }

    // The sample files that sources may name: { name: ArrayBuffer }.
    setFiles(files) {
        this.#files = files;
        this.#worker?.postMessage({ type: 'files', files });
    }

    // A changed text: compiled once it rests (at once with `now`).
    request(request, { now = false } = {}) {
        clearTimeout(this.#timer);
        request.requestedAt ??= performance.now();
        if (now) this.#start(request);
        else this.#timer = setTimeout(() => this.#start(request), kDebounceMs);
    }

    async #start(request) {
        if (this.#running !== null) {
            this.#waiting = request;
            return;
        }
        const id = this.#nextId++;
        this.#running = { id, request };
        request.startedAt = performance.now();
        try {
            const worker = await this.#ensureWorker();
            worker.postMessage({ type: 'compile', id, text: request.text, fileName: request.fileName, arrangement: request.arrangement });
        } catch (error) {
            this.#finish({ ok: false, line: 0, column: 0, message: `the compiler could not be loaded: ${error.message}`, text: error.message });
            return;
        }
        this.#limit = setTimeout(() => {
            // A compile that runs away: its Worker goes, the page and the music stay.
            this.#stopWorker();
            const seconds = this.limitMs / 1000;
            const message = `the compile took longer than ${seconds} s and was stopped`;
            this.#finish({ ok: false, line: 0, column: 0, message, text: message, stopped: true });
        }, this.limitMs);
    }

    #done(data) {
        if (data.type !== 'result' || this.#running === null || data.id !== this.#running.id) return;
        this.#finish(data.result);
    }

    #finish(result) {
        clearTimeout(this.#limit);
        const running = this.#running;
        this.#running = null;
        if (running !== null) this.#onResult(result, running.request);
        if (this.#waiting !== null) {
            const next = this.#waiting;
            this.#waiting = null;
            this.#start(next);
        }
    }
}
