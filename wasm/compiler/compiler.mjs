// compiler.mjs: songtool's song source compiler in WebAssembly (compiler.wasm), for pages,
// Workers and node; it needs host.mjs beside it, nothing else. What it compiles is byte for
// byte what `songtool compile` writes for the same source and sample files.
//
//   import { Compiler } from './compiler.mjs';
//   const compiler = await Compiler.load();            // compiler.wasm beside this file
//   compiler.setFiles({ 'samples/voice.wav': bytes });  // the sample files the source names
//   const result = compiler.compile(text, { fileName: 'lantern.toml', arrangement: 'full' });
//   if (result.ok) result.image;                        // Uint8Array: the song image
//   else `${result.line}:${result.column} ${result.message}`;
//
// Compiler.load(source) takes a compiled WebAssembly.Module, the module's bytes, a URL (or a
// string relative to this file) or nothing; Compiler.instantiate(module) does the same
// synchronously from a compiled module (a Worker handed the module by its page).
//
// setFiles(files): the files the sources compiled from now on may name, as an object or a Map
// of name → bytes (ArrayBuffer or typed array). A source's path is looked up whole, then by its
// last part, so files picked in a dialog (names without folders) are found too.
//
// compile(text, { fileName, arrangement }) -> result. `text` is a string or UTF-8 bytes;
// `fileName` names the source in messages; `arrangement` may be empty when the source has only
// one. A result that compiled: { ok: true, image, title, arrangement, arrangements, bpm, tpb,
// beatsPerBar, ticksPerBar, tickCount, frames, imageBytes, machines: [{ slot, name, kind,
// playsNotes }], connections: [{ source, target, amount }], sections: [{ name, startTick,
// ticks }], warnings: ["file:line:column: message", ...], sampleFiles }. One that did not:
// { ok: false, file, line, column (1-based; 0 for the whole file), message, text } where text
// is songtool's one line, "file:line:column: message".

import { compileModule, decodeUtf8, ModuleHost } from './host.mjs';

// The most memory the module may take: the TOML parser needs about 50 bytes for a byte of
// source (the compiler refuses sources over 4 MiB), and a sample file may be 64 MiB. The build
// reads this line (wasm/compiler/CMakeLists.txt).
const kMaximumMemoryBytes = 256 * 1024 * 1024;

export class CompilerError extends Error {
    constructor(message) {
        super(message);
        this.name = 'CompilerError';
    }
}

function fail(message) {
    throw new CompilerError(`compiler: ${message}`);
}

function bytesOf(value, what) {
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return fail(`${what} must be an ArrayBuffer or a typed array`);
}

export class Compiler {
    #exports;
    #memory;
    #encoder = new TextEncoder();
    #host = new ModuleHost('compiler.wasm', fail, () => this.#memory);

    static async load(source) {
        return Compiler.instantiate(await compileModule(source, new URL('./compiler.wasm', import.meta.url), fail));
    }

    static instantiate(module) {
        if (!(module instanceof WebAssembly.Module)) fail('Compiler.instantiate takes a compiled WebAssembly.Module');
        return new Compiler(module);
    }

    // The most memory the module may take, in bytes.
    static get maximumMemoryBytes() {
        return kMaximumMemoryBytes;
    }

    constructor(module) {
        const instance = new WebAssembly.Instance(module, this.#host.imports(module));
        this.#exports = instance.exports;
        this.#memory = instance.exports.memory;
        this.#exports._initialize?.();
    }

    // Bytes of memory the instance holds now (it never shrinks).
    get heapBytes() {
        return this.#memory.buffer.byteLength;
    }

    get #x() {
        this.#host.checkRunning();
        return this.#exports;
    }

    // Copies bytes (and a terminating 0) into the module; the caller frees them.
    #copyIn(bytes, what) {
        const pointer = this.#x.malloc(bytes.length + 1);
        if (pointer === 0) fail(`no memory for ${what} (${bytes.length} bytes)`);
        const heap = new Uint8Array(this.#memory.buffer);
        heap.set(bytes, pointer);
        heap[pointer + bytes.length] = 0;
        return pointer;
    }

    #string(pointer) {
        const heap = new Uint8Array(this.#memory.buffer);
        let end = pointer;
        while (heap[end] !== 0) ++end;
        return decodeUtf8(heap, pointer, end);
    }

    setFiles(files) {
        const entries = files instanceof Map ? [...files.entries()] : Object.entries(files ?? {});
        this.#x.compiler_clear_files();
        for (const [name, value] of entries) {
            const bytes = bytesOf(value, `file ${name}`);
            const namePointer = this.#copyIn(this.#encoder.encode(String(name)), 'a file name');
            let bytesPointer = 0;
            try {
                bytesPointer = this.#copyIn(bytes, `file ${name}`);
                if (this.#x.compiler_add_file(namePointer, bytesPointer, bytes.length) !== 0) fail(`no memory for file ${name}`);
            } finally {
                this.#x.free(namePointer);
                if (bytesPointer !== 0) this.#x.free(bytesPointer);
            }
        }
    }

    compile(text, { fileName = 'song.toml', arrangement = '' } = {}) {
        const source = typeof text === 'string' ? this.#encoder.encode(text) : bytesOf(text, 'the source');
        const pointers = [];
        try {
            const textPointer = this.#copyIn(source, 'the source');
            pointers.push(textPointer);
            const namePointer = this.#copyIn(this.#encoder.encode(String(fileName)), 'the file name');
            pointers.push(namePointer);
            const arrangementPointer = this.#copyIn(this.#encoder.encode(String(arrangement)), 'the arrangement');
            pointers.push(arrangementPointer);
            const status = this.#x.compiler_compile(textPointer, source.length, namePointer, arrangementPointer);
            const result = JSON.parse(this.#string(this.#x.compiler_result()));
            if (status === 1) {
                const size = this.#x.compiler_image_size();
                result.image = new Uint8Array(this.#memory.buffer, this.#x.compiler_image(), size).slice();
            }
            return result;
        } finally {
            for (const pointer of pointers) this.#x.free(pointer);
        }
    }
}
