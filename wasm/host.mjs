// host.mjs: what our standalone WebAssembly modules run on, shared by their loaders
// (lantern.mjs for lantern.wasm, compiler.mjs for compiler.wasm): the module compiled from
// whatever the caller has, and the few imports it calls: writes to stdout and stderr (to the
// console, line by line), the clocks, an empty environment and exit. Nothing else is provided:
// an import this does not know fails with a message naming it. No dependencies, and nothing an
// AudioWorkletGlobalScope lacks (no TextDecoder; fetch only when asked to fetch).

// WASI's "function not supported".
const kNoSys = 52;

export function isNode() {
    return typeof process !== 'undefined' && process.versions != null && process.versions.node != null;
}

// UTF-8 to a string, without TextDecoder.
export function decodeUtf8(bytes, start, end) {
    let text = '';
    for (let i = start; i < end;) {
        const b = bytes[i++];
        let code = b;
        if (b >= 0xf0) code = ((b & 0x07) << 18) | ((bytes[i++] & 0x3f) << 12) | ((bytes[i++] & 0x3f) << 6) | (bytes[i++] & 0x3f);
        else if (b >= 0xe0) code = ((b & 0x0f) << 12) | ((bytes[i++] & 0x3f) << 6) | (bytes[i++] & 0x3f);
        else if (b >= 0xc0) code = ((b & 0x1f) << 6) | (bytes[i++] & 0x3f);
        text += String.fromCodePoint(code);
    }
    return text;
}

async function compileResponse(response, fail) {
    if (!response.ok) fail(`cannot load ${response.url}: HTTP ${response.status}`);
    const type = response.headers.get('Content-Type') || '';
    if (typeof WebAssembly.compileStreaming === 'function' && type.startsWith('application/wasm')) {
        return WebAssembly.compileStreaming(response);
    }
    return WebAssembly.compile(await response.arrayBuffer());
}

// A compiled module from `source`: a WebAssembly.Module, the module's bytes (ArrayBuffer or
// typed array), a fetch Response, a URL (a string is taken relative to `defaultUrl`), or
// nothing for `defaultUrl` itself; node reads file: URLs from disk. `fail(message)` throws.
export async function compileModule(source, defaultUrl, fail) {
    if (source instanceof WebAssembly.Module) return source;
    if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return WebAssembly.compile(source);
    if (typeof Response !== 'undefined' && source instanceof Response) return compileResponse(source, fail);
    const url = source === undefined ? new URL(defaultUrl) : new URL(String(source), defaultUrl);
    if (url.protocol === 'file:' && isNode()) {
        const { readFile } = await import('node:fs/promises');
        return WebAssembly.compile(await readFile(url));
    }
    if (typeof fetch !== 'function') {
        const name = new URL(defaultUrl).pathname.split('/').pop();
        fail(`this scope has no fetch (an AudioWorklet?): pass the compiled WebAssembly.Module or the bytes of ${name}`);
    }
    return compileResponse(await fetch(url), fail);
}

// One instance's host: its imports, what it has written and not yet ended with a newline, and
// whether it has exited (its state is gone then, and every later call must fail).
export class ModuleHost {
    #name;
    #fail;
    #memory;
    #output = '';
    #stopped = null;

    // `name`: the module's file name, for messages; `fail(message)` throws the loader's error;
    // `memory()` gives the module's memory (it may come from its exports, after instantiation).
    constructor(name, fail, memory) {
        this.#name = name;
        this.#fail = fail;
        this.#memory = memory;
    }

    // Fails once the module has exited.
    checkRunning() {
        if (this.#stopped !== null) this.#fail(`${this.#stopped}; load it again`);
    }

    // The imports of `module`, with `env`'s entries besides the host's own.
    imports(module, env = {}) {
        const host = this;
        const provided = {
            env: { emscripten_notify_memory_growth() {}, ...env },
            wasi_snapshot_preview1: {
                fd_write: (fd, iovs, count, written) => host.#write(fd, iovs, count, written),
                fd_close: () => kNoSys,
                fd_seek: () => kNoSys,
                fd_read: () => kNoSys,
                environ_sizes_get(count, size) {
                    const view = new DataView(host.#memory().buffer);
                    view.setUint32(count, 0, true);
                    view.setUint32(size, 0, true);
                    return 0;
                },
                environ_get: () => 0,
                clock_time_get(clock, precision, time) {
                    // Clock 0 is the wall clock; the others count from any start.
                    const now = clock !== 0 && globalThis.performance ? globalThis.performance.now() : Date.now();
                    new DataView(host.#memory().buffer).setBigUint64(time, BigInt(Math.round(now * 1e6)), true);
                    return 0;
                },
                proc_exit(code) {
                    host.#stopped = `the module stopped (exit code ${code})${host.#output ? `: ${host.#output.trim()}` : ''}`;
                    host.#fail(host.#stopped);
                },
            },
        };
        const imports = {};
        for (const { module: name, name: field, kind } of WebAssembly.Module.imports(module)) {
            let value = provided[name] && provided[name][field];
            if (value === undefined && kind === 'function') {
                value = () => host.#fail(`${host.#name} called ${name}.${field}, which this loader does not provide`);
            }
            (imports[name] ??= {})[field] = value;
        }
        return imports;
    }

    // What the module writes to stdout or stderr goes to the console, line by line.
    #write(fd, iovs, count, written) {
        const buffer = this.#memory().buffer;
        const view = new DataView(buffer);
        const bytes = new Uint8Array(buffer);
        let total = 0;
        for (let i = 0; i < count; ++i) {
            const base = view.getUint32(iovs + i * 8, true);
            const length = view.getUint32(iovs + i * 8 + 4, true);
            this.#output += decodeUtf8(bytes, base, base + length);
            total += length;
        }
        view.setUint32(written, total, true);
        for (let end = this.#output.indexOf('\n'); end >= 0; end = this.#output.indexOf('\n')) {
            (fd === 2 ? console.error : console.log)(this.#output.slice(0, end));
            this.#output = this.#output.slice(end + 1);
        }
        return 0;
    }
}
