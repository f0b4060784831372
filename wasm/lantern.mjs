// lantern.mjs: the engine of "The Lantern Turns" in WebAssembly (lantern.wasm, the C library of
// include/lantern/lantern.h), for node, pages, Workers and AudioWorklets; it needs host.mjs
// beside it (the module's loading and imports, shared with compiler.mjs), nothing else.
// Every frame it renders is the native offline render's, byte for byte.
//
//   import { Song } from './lantern.mjs';
//   const song = await Song.fromImage(bytes);       // ArrayBuffer or typed array of a song image
//   const pcm = song.render(44100);                  // Int16Array, left and right interleaved
//   song.seekFrame(44100 * 60);                      // exact: the same frames as a render from 0
//   song.position();                                 // {frame, tick, bar, beat, seconds, bpm, tpb}
//   song.setMuted(3, true);                          // slot 3's sends, from the next tick on
//   song.close();                                    // frees what the song keeps in the module
//
// Loading. Song.fromImage loads lantern.wasm from beside this file, once, and its songs share
// that instance. To load it from elsewhere, or where there is no fetch:
//   const lantern = await Lantern.load(source, { maximumMemoryBytes });
//   const song = lantern.openSong(bytes, options);   // or Song.fromImage(bytes, { lantern })
// `source` is a compiled WebAssembly.Module, the module's bytes (ArrayBuffer or typed array), a
// URL (or a string, taken relative to this file), a fetch Response, or nothing (lantern.wasm
// beside this file; node reads file: URLs from disk). Lantern.instantiate(module, options) does
// the same synchronously from a compiled module: in an AudioWorklet, which has no fetch, post
// the module (WebAssembly.compileStreaming on the page) through processorOptions and
// instantiate it in the processor's constructor. `maximumMemoryBytes` caps the module's
// memory (4 GiB, the most 32-bit addresses reach, by default): past it an allocation fails
// with a LanternError of code ErrorCode.MEMORY and the instance stays usable. Songs of one
// instance share its memory; an instance is used by one thread.
//
// Options of openSong and fromImage: { checkpointBudgetBytes (512 MiB by default; 0 keeps
// only the start), keepAudio (true by default: the audio passed is kept, 4 bytes a frame, and
// seeks into it are free), threads (1; 2 is not supported in WebAssembly), lantern }.
//
// Song:
//   render(frames) -> Int16Array        up to `frames` frames, fewer only at the end, [] there
//   renderInto(buffer) -> frames        into an interleaved Int16Array or Float32Array (samples
//                                       / 32,768), as many frames as it holds
//   renderInto(left, right) -> frames   into two Float32Arrays, one per channel, as an
//                                       AudioWorklet's outputs are
//     renderInto allocates nothing: made for an AudioWorklet's process(). Frames past the end
//     of the song are left as they were.
//   seekFrame(frame)                    0 .. lengthFrames
//   position() -> {frame, tick, bar, beat, seconds, bpm, tpb}   bar and beat count from 1
//   lengthFrames, tickCount             the song's length in frames and ticks
//   tickFrame(tick), frameTick(frame)   where a tick starts; the tick that holds a frame
//   slotCount, slotKind(slot), slotKinds   machine slots, "Master" at 0, "qrb_monsta", ...
//   setMuted(slot, muted), isMuted(slot)   slots 1 .. slotCount - 1
//   prepare(maxTicks) -> ticks left     renders ahead, keeping checkpoints and audio, without
//                                       moving the position: seeks into that part are fast
//   update(bytes) -> first changed tick another version of the song, keeping the position
//   memoryBytes                         checkpoints and audio kept now
//   close()                             idempotent; any other call after it throws
// Every failure throws a LanternError (an Error) with the library's one-line message and its
// `code` (ErrorCode); the song, and the instance, stay usable.

import { compileModule, decodeUtf8, ModuleHost } from './host.mjs';

export const FRAME_RATE = 44100;

// The library's return codes.
export const ErrorCode = Object.freeze({ ARGUMENT: -1, IMAGE: -2, RANGE: -3, MEMORY: -4, UNSUPPORTED: -5 });

export class LanternError extends Error {
    constructor(message, code) {
        super(message);
        this.name = 'LanternError';
        this.code = code;
    }
}

// The module's memory at start, in 64 KiB pages (16 MiB): its data, its 5 MiB stack and room
// for a song. The build reads this line (wasm/CMakeLists.txt): the module asks for this much.
const kInitialMemoryPages = 256;
const kPageBytes = 65536;
const kMaximumPages = 65536;
// Frames rendered per call into the scratch buffer that the module's output passes through.
const kChunkFrames = 4096;
// Scratch for the structs passed to the library: lantern_options (24 bytes), lantern_error
// (260), lantern_position (40).
const kStructBytes = 512;
const kErrorMessageOffset = 4;
const kErrorMessageBytes = 256;

const construct = Symbol('construct');

function fail(message, code = ErrorCode.ARGUMENT) {
    throw new LanternError(`lantern: ${message}`, code);
}

function imageBytes(image) {
    if (image instanceof ArrayBuffer) return new Uint8Array(image);
    if (ArrayBuffer.isView(image)) return new Uint8Array(image.buffer, image.byteOffset, image.byteLength);
    return fail('a song image must be an ArrayBuffer or a typed array');
}

function checkInteger(value, what) {
    if (!Number.isSafeInteger(value)) fail(`${what} must be an integer, not ${String(value)}`, ErrorCode.ARGUMENT);
    return value;
}

// One instance of lantern.wasm: its memory, its exports, and the scratch space that the songs
// opened in it share.
export class Lantern {
    #exports;
    #memory;
    #heapBuffer = null;
    #bytes;
    #int16;
    #float32;
    #view;
    #structs = 0;
    #scratch = 0;
    #host;

    // Loads and instantiates lantern.wasm (see the header for `source`).
    static async load(source, options = {}) {
        return Lantern.instantiate(await compileModule(source, new URL('./lantern.wasm', import.meta.url), fail), options);
    }

    // The same, synchronously, from a compiled module.
    static instantiate(module, options = {}) {
        if (!(module instanceof WebAssembly.Module)) fail('Lantern.instantiate takes a compiled WebAssembly.Module');
        return new Lantern(construct, module, options);
    }

    constructor(token, module, { maximumMemoryBytes } = {}) {
        if (token !== construct) fail('use Lantern.load or Lantern.instantiate');
        let maximumPages = kMaximumPages;
        if (maximumMemoryBytes !== undefined) {
            checkInteger(maximumMemoryBytes, 'maximumMemoryBytes');
            maximumPages = Math.max(kInitialMemoryPages, Math.min(kMaximumPages, Math.floor(maximumMemoryBytes / kPageBytes)));
        }
        this.#memory = new WebAssembly.Memory({ initial: kInitialMemoryPages, maximum: maximumPages });
        this.#host = new ModuleHost('lantern.wasm', fail, () => this.#memory);
        const instance = new WebAssembly.Instance(module, this.#host.imports(module, { memory: this.#memory }));
        this.#exports = instance.exports;
        this.#exports._initialize();
        this.#structs = this.#exports.malloc(kStructBytes);
        this.#scratch = this.#exports.malloc(kChunkFrames * 2 * 4);
        if (this.#structs === 0 || this.#scratch === 0) fail('no memory for the module\'s scratch space', ErrorCode.MEMORY);
    }

    // The library's version, "1.0.0".
    get version() {
        return this.readString(this.#exports.lantern_version());
    }

    // Bytes of memory the instance holds now (it grows as songs keep checkpoints and audio,
    // and never shrinks).
    get heapBytes() {
        return this.#memory.buffer.byteLength;
    }

    // Opens a song image (see the header for the options).
    openSong(image, options = {}) {
        return new Song(construct, this, image, options);
    }

    // Views of the memory, made again after it grows.
    #refresh() {
        const buffer = this.#memory.buffer;
        if (buffer === this.#heapBuffer) return;
        this.#heapBuffer = buffer;
        this.#bytes = new Uint8Array(buffer);
        this.#int16 = new Int16Array(buffer);
        this.#float32 = new Float32Array(buffer);
        this.#view = new DataView(buffer);
    }

    get bytes() {
        this.#refresh();
        return this.#bytes;
    }

    get int16() {
        this.#refresh();
        return this.#int16;
    }

    get float32() {
        this.#refresh();
        return this.#float32;
    }

    get view() {
        this.#refresh();
        return this.#view;
    }

    // For Song: the exports, the scratch space, strings, and the check that the module still
    // runs.
    get exports() {
        this.#host.checkRunning();
        return this.#exports;
    }

    get structs() {
        return this.#structs;
    }

    get scratch() {
        return this.#scratch;
    }

    readString(pointer) {
        const bytes = this.bytes;
        let end = pointer;
        while (bytes[end] !== 0) ++end;
        return decodeUtf8(bytes, pointer, end);
    }

    // Copies bytes into the module's memory; the caller frees the copy.
    copyIn(bytes, what) {
        const pointer = this.exports.malloc(Math.max(1, bytes.length));
        if (pointer === 0) fail(`no memory for ${what} (${bytes.length} bytes)`, ErrorCode.MEMORY);
        this.bytes.set(bytes, pointer);
        return pointer;
    }
}

let sharedLantern = null;

// What the library keeps of a closed or forgotten song is freed by close(), or when the song
// is collected.
const forgotten = typeof FinalizationRegistry === 'function'
    ? new FinalizationRegistry(({ lantern, handle }) => lantern.exports.lantern_close(handle))
    : null;

// A song opened for rendering in a Lantern instance (see the header).
export class Song {
    #lantern;
    #x;
    #handle = 0;

    // Opens a song image in the shared instance, loaded on first use, or in options.lantern.
    static async fromImage(image, options = {}) {
        let lantern = options.lantern;
        if (lantern === undefined) {
            sharedLantern ??= Lantern.load().catch((error) => {
                sharedLantern = null;
                throw error;
            });
            lantern = await sharedLantern;
        }
        return lantern.openSong(image, options);
    }

    constructor(token, lantern, image, options) {
        if (token !== construct) fail('use Song.fromImage or lantern.openSong');
        this.#lantern = lantern;
        this.#x = lantern.exports;
        const bytes = imageBytes(image);
        const optionsPointer = lantern.structs;
        const errorPointer = lantern.structs + 32;
        this.#writeOptions(optionsPointer, options);
        const imagePointer = lantern.copyIn(bytes, 'the song image');
        try {
            this.#handle = this.#x.lantern_open_ex(imagePointer, bytes.length, optionsPointer, errorPointer);
        } finally {
            this.#x.free(imagePointer);
        }
        if (this.#handle === 0) this.#throwError(errorPointer);
        forgotten?.register(this, { lantern, handle: this.#handle }, this);
    }

    #writeOptions(pointer, { checkpointBudgetBytes, keepAudio, threads }) {
        this.#x.lantern_options_init(pointer);
        const view = this.#lantern.view;
        if (threads !== undefined) view.setInt32(pointer, checkInteger(threads, 'threads'), true);
        if (checkpointBudgetBytes !== undefined) {
            const budget = typeof checkpointBudgetBytes === 'bigint' ? checkpointBudgetBytes
                : BigInt(checkInteger(checkpointBudgetBytes, 'checkpointBudgetBytes'));
            view.setBigInt64(pointer + 8, budget, true);
        }
        if (keepAudio !== undefined) view.setInt32(pointer + 16, keepAudio ? 1 : 0, true);
    }

    #throwError(errorPointer) {
        const code = this.#lantern.view.getInt32(errorPointer, true);
        const start = errorPointer + kErrorMessageOffset;
        const bytes = this.#lantern.bytes;
        let end = start;
        while (end < start + kErrorMessageBytes && bytes[end] !== 0) ++end;
        throw new LanternError(decodeUtf8(bytes, start, end), code);
    }

    get #song() {
        if (this.#handle === 0) fail('the song is closed');
        this.#lantern.exports;  // throws once the module has stopped
        return this.#handle;
    }

    // A negative result is the library's error: thrown with its message.
    #check(result) {
        if (result < 0) {
            throw new LanternError(this.#lantern.readString(this.#x.lantern_last_error(this.#handle)), Number(result));
        }
        return result;
    }

    close() {
        if (this.#handle === 0) return;
        forgotten?.unregister(this);
        this.#x.lantern_close(this.#handle);
        this.#handle = 0;
    }

    get lengthFrames() {
        return Number(this.#check(this.#x.lantern_length_frames(this.#song)));
    }

    get tickCount() {
        return this.#check(this.#x.lantern_tick_count(this.#song));
    }

    tickFrame(tick) {
        const song = this.#song;
        return Number(this.#rangeChecked(this.#x.lantern_tick_frame(song, checkInteger(tick, 'tick')), `tick ${tick}`));
    }

    frameTick(frame) {
        const song = this.#song;
        return this.#rangeChecked(this.#x.lantern_frame_tick(song, BigInt(checkInteger(frame, 'frame'))), `frame ${frame}`);
    }

    // tick_frame and frame_tick answer a bare negative value for a place outside the song.
    #rangeChecked(result, what) {
        if (result < 0) fail(`${what} is outside the song (0 .. ${what.startsWith('tick') ? this.tickCount : this.lengthFrames})`, ErrorCode.RANGE);
        return result;
    }

    get slotCount() {
        return this.#check(this.#x.lantern_slot_count(this.#song));
    }

    slotKind(slot) {
        const pointer = this.#x.lantern_slot_kind(this.#song, checkInteger(slot, 'slot'));
        if (pointer === 0) fail(`slot ${slot} is outside the song (0 .. ${this.slotCount - 1})`, ErrorCode.RANGE);
        return this.#lantern.readString(pointer);
    }

    get slotKinds() {
        const kinds = [];
        for (let slot = 0, count = this.slotCount; slot < count; ++slot) kinds.push(this.slotKind(slot));
        return kinds;
    }

    setMuted(slot, muted) {
        this.#check(this.#x.lantern_set_muted(this.#song, checkInteger(slot, 'slot'), muted ? 1 : 0));
    }

    isMuted(slot) {
        return this.#check(this.#x.lantern_get_muted(this.#song, checkInteger(slot, 'slot'))) !== 0;
    }

    seekFrame(frame) {
        this.#check(this.#x.lantern_seek_frame(this.#song, BigInt(checkInteger(frame, 'frame'))));
    }

    position() {
        const pointer = this.#lantern.structs;
        this.#check(this.#x.lantern_get_position(this.#song, pointer));
        const view = this.#lantern.view;
        return {
            frame: Number(view.getBigInt64(pointer, true)),
            tick: view.getInt32(pointer + 8, true),
            bar: view.getInt32(pointer + 12, true),
            beat: view.getInt32(pointer + 16, true),
            seconds: view.getFloat64(pointer + 24, true),
            bpm: view.getInt32(pointer + 32, true),
            tpb: view.getInt32(pointer + 36, true),
        };
    }

    prepare(maxTicks) {
        return this.#check(this.#x.lantern_prepare(this.#song, checkInteger(maxTicks, 'maxTicks')));
    }

    update(image) {
        const song = this.#song;
        const bytes = imageBytes(image);
        const errorPointer = this.#lantern.structs + 32;
        const imagePointer = this.#lantern.copyIn(bytes, 'the song image');
        let result;
        try {
            result = this.#x.lantern_update(song, imagePointer, bytes.length, errorPointer);
        } finally {
            this.#x.free(imagePointer);
        }
        if (result < 0) this.#throwError(errorPointer);
        return result;
    }

    get memoryBytes() {
        return Number(this.#check(this.#x.lantern_memory_bytes(this.#song)));
    }

    render(frames) {
        const song = this.#song;
        checkInteger(frames, 'frames');
        if (frames < 0) fail(`frames must not be negative, not ${frames}`);
        const left = this.lengthFrames - this.position().frame;
        const out = new Int16Array(Math.min(frames, left) * 2);
        const written = this.#renderChunks(song, out, false);
        return written * 2 === out.length ? out : out.slice(0, written * 2);
    }

    renderInto(buffer, right) {
        const song = this.#song;
        if (right !== undefined) return this.#renderPlanar(song, buffer, right);
        if (buffer instanceof Int16Array) return this.#renderChunks(song, buffer, false);
        if (buffer instanceof Float32Array) return this.#renderChunks(song, buffer, true);
        return fail('renderInto takes an Int16Array or a Float32Array, or two Float32Arrays');
    }

    // Interleaved frames into `out`, through the scratch buffer, chunk by chunk.
    #renderChunks(song, out, float) {
        const frames = out.length >> 1;
        const scratch = this.#lantern.scratch;
        let done = 0;
        while (done < frames) {
            const want = Math.min(kChunkFrames, frames - done);
            const got = this.#check(float ? this.#x.lantern_render_float(song, scratch, want)
                : this.#x.lantern_render(song, scratch, want));
            const heap = float ? this.#lantern.float32 : this.#lantern.int16;
            const from = scratch >> (float ? 2 : 1);
            const values = got * 2;
            const at = done * 2;
            for (let i = 0; i < values; ++i) out[at + i] = heap[from + i];
            done += got;
            if (got < want) break;
        }
        return done;
    }

    #renderPlanar(song, left, right) {
        if (!(left instanceof Float32Array) || !(right instanceof Float32Array) || left.length !== right.length) {
            fail('renderInto(left, right) takes two Float32Arrays of one length');
        }
        const frames = left.length;
        const scratch = this.#lantern.scratch;
        let done = 0;
        while (done < frames) {
            const want = Math.min(kChunkFrames, frames - done);
            const got = this.#check(this.#x.lantern_render_float(song, scratch, want));
            const heap = this.#lantern.float32;
            let from = scratch >> 2;
            for (let i = 0; i < got; ++i, from += 2) {
                left[done + i] = heap[from];
                right[done + i] = heap[from + 1];
            }
            done += got;
            if (got < want) break;
        }
        return done;
    }
}
