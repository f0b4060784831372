// lantern.mjs and lantern.wasm against the native build: the pieces' renders byte for byte
// (tests/fixtures/piece.sha256), seeks, positions, mutes, and failures that leave the module
// usable. Needs the native build (build/songs, build/songtool) and the module (build/wasm);
// LANTERN_BUILD_DIR names another build folder.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));
const build = process.env.LANTERN_BUILD_DIR || join(root, 'build');
const { Song, Lantern, LanternError, ErrorCode, FRAME_RATE } = await import(join(build, 'wasm', 'lantern.mjs'));

const images = {
    compo: readFileSync(join(build, 'songs', 'compo.img')),
    full: readFileSync(join(build, 'songs', 'full.img')),
};
const wavNames = {
    compo: 'tolvek_-_the_lantern_turns_(compo_edit).wav',
    full: 'tolvek_-_the_lantern_turns.wav',
};
const expectedHashes = new Map(readFileSync(join(root, 'tests', 'fixtures', 'piece.sha256'), 'utf8')
    .split('\n').filter((line) => /^[0-9a-f]{64} /.test(line)).map((line) => [line.slice(66), line.slice(0, 64)]));

// 16-bit samples of a native render by songtool (its WAV's data, after the 44-byte header).
function nativeRender(...args) {
    const run = spawnSync(join(build, 'songtool'), ['render', join(build, 'songs', 'compo.img'), ...args, '-o', '-'],
        { maxBuffer: 1 << 30 });
    assert.equal(run.status, 0, `songtool render failed: ${run.stderr}`);
    const data = run.stdout.subarray(44);
    return new Int16Array(data.buffer, data.byteOffset, data.length / 2);
}

// The 44-byte header of a WAV of `frames` 16-bit stereo frames at 44,100 Hz.
function wavHeader(frames) {
    const header = Buffer.alloc(44);
    header.write('RIFF', 0);
    header.writeUInt32LE(frames * 4 + 36, 4);
    header.write('WAVEfmt ', 8);
    header.writeUInt32LE(16, 16);
    header.writeUInt16LE(1, 20);
    header.writeUInt16LE(2, 22);
    header.writeUInt32LE(44100, 24);
    header.writeUInt32LE(176400, 28);
    header.writeUInt16LE(4, 32);
    header.writeUInt16LE(16, 34);
    header.write('data', 36);
    header.writeUInt32LE(frames * 4, 40);
    return header;
}

function sameSamples(actual, expected, what) {
    assert.equal(actual.length, expected.length, `${what}: length`);
    const differing = actual.findIndex((value, i) => value !== expected[i]);
    assert.equal(differing, -1, `${what}: first difference at sample ${differing}`);
}

describe('the pieces', () => {
    // Renders in chunks of changing sizes (a tick is 4,828 frames): the library hands out whole
    // ticks in whatever pieces are asked for. Nothing kept, to keep the memory small.
    for (const piece of ['compo', 'full']) {
        test(`${piece}: the render equals the native one byte for byte`, async () => {
            const song = await Song.fromImage(images[piece], { keepAudio: false, checkpointBudgetBytes: 0 });
            const length = song.lengthFrames;
            const hash = createHash('sha256').update(wavHeader(length));
            const buffers = [1, 4828, 20000, 333].map((frames) => new Int16Array(frames * 2));
            let total = 0;
            for (let i = 0; ; ++i) {
                const buffer = buffers[i % buffers.length];
                const frames = song.renderInto(buffer);
                hash.update(new Uint8Array(buffer.buffer, 0, frames * 4));
                total += frames;
                if (frames < buffer.length / 2) break;
            }
            assert.equal(total, length);
            assert.equal(song.render(10).length, 0);
            song.close();
            assert.equal(hash.digest('hex'), expectedHashes.get(wavNames[piece]));
        });
    }
});

describe('one song of the compo edit', () => {
    // The first 40 bars, natively: every frame that the seeks below reach.
    const native = nativeRender('--to', 'b41');
    const nativeFrames = native.length / 2;
    let song;
    before(async () => {
        song = await Song.fromImage(images.compo);
    });
    after(() => song.close());

    function expectNativeFrom(frame, frames, what) {
        const rendered = song.render(frames);
        sameSamples(rendered, native.subarray(frame * 2, (frame + frames) * 2), what);
    }

    test('seeks land on the native frames: ahead, back into kept audio, mid-tick, to the start', () => {
        const stops = [nativeFrames - 30000, 1234567, 4828 * 100 + 17, 0, 2 * 4828 - 1];
        for (const frame of stops) {
            song.seekFrame(frame);
            assert.equal(song.position().frame, frame);
            expectNativeFrom(frame, 20000, `after a seek to ${frame}`);
        }
    });

    test('without kept audio a seek back restores a checkpoint and renders on to the frame', async () => {
        const lean = await Song.fromImage(images.compo, { keepAudio: false });
        try {
            lean.seekFrame(nativeFrames - 40000);
            const ahead = lean.render(10000);
            sameSamples(ahead, native.subarray((nativeFrames - 40000) * 2, (nativeFrames - 30000) * 2), 'ahead');
            lean.seekFrame(700001);
            sameSamples(lean.render(5000), native.subarray(700001 * 2, 705001 * 2), 'back');
        } finally {
            lean.close();
        }
    });

    test('float renders are the 16-bit samples over 32,768, interleaved or one channel per array', () => {
        const frame = 500000;
        song.seekFrame(frame);
        const interleaved = new Float32Array(2 * 1000);
        assert.equal(song.renderInto(interleaved), 1000);
        const left = new Float32Array(128);
        const right = new Float32Array(128);
        assert.equal(song.renderInto(left, right), 128);
        for (let i = 0; i < 1000; ++i) {
            assert.equal(interleaved[2 * i], native[2 * (frame + i)] / 32768);
            assert.equal(interleaved[2 * i + 1], native[2 * (frame + i) + 1] / 32768);
        }
        for (let i = 0; i < 128; ++i) {
            assert.equal(left[i], native[2 * (frame + 1000 + i)] / 32768);
            assert.equal(right[i], native[2 * (frame + 1000 + i) + 1] / 32768);
        }
    });

    // 137 bpm, 4 ticks a beat: 2,646,000 / 548 = 4,828 frames a tick, 16 ticks a bar.
    test('positions count ticks, bars and beats as the tempo gives them', () => {
        const cases = [
            { frame: 0, tick: 0, bar: 1, beat: 1 },
            { frame: 4827, tick: 0, bar: 1, beat: 1 },
            { frame: 4828 * 4, tick: 4, bar: 1, beat: 2 },
            { frame: 100000, tick: 20, bar: 2, beat: 2 },
            { frame: 1323000, tick: 274, bar: 18, beat: 1 },
        ];
        for (const { frame, tick, bar, beat } of cases) {
            song.seekFrame(frame);
            assert.deepEqual(song.position(), { frame, tick, bar, beat, seconds: frame / FRAME_RATE, bpm: 137, tpb: 4 });
            assert.equal(song.frameTick(frame), tick);
        }
        assert.equal(song.tickFrame(20), 96560);
        assert.equal(song.tickCount, 2144);
        assert.equal(song.lengthFrames, 2144 * 4828);
        assert.deepEqual(song.slotKinds.slice(0, 2), ['Master', 'qrb_monsta']);
        assert.equal(song.slotKind(24), 'qrb_disto');
    });

    test('a muted slot renders as songtool render --mute does, and unmuted as before', () => {
        const muted = nativeRender('--mute', '5', '--to', 'b9');
        song.setMuted(5, true);
        assert.equal(song.isMuted(5), true);
        song.seekFrame(0);
        sameSamples(song.render(muted.length / 2), muted, 'slot 5 muted');
        assert.notDeepEqual(muted.subarray(0, 400000), native.subarray(0, 400000));
        song.setMuted(5, false);
        song.seekFrame(0);
        expectNativeFrom(0, 200000, 'unmuted');
    });

    test('an update to the same version changes nothing; a bad one leaves the song as it was', () => {
        song.seekFrame(300000);
        assert.equal(song.update(images.compo), song.tickCount);
        assert.throws(() => song.update(images.compo.subarray(0, 100)), (error) => error.code === ErrorCode.IMAGE);
        assert.equal(song.position().frame, 300000);
        expectNativeFrom(300000, 10000, 'after the updates');
    });

    test('bad arguments throw the library\'s message, and the song goes on', () => {
        const cases = [
            [() => song.seekFrame(song.lengthFrames + 1), ErrorCode.RANGE, /lantern_seek_frame: frame 10351233 is outside/],
            [() => song.setMuted(0, true), ErrorCode.ARGUMENT, /Master/],
            [() => song.setMuted(99, true), ErrorCode.RANGE, /99/],
            [() => song.slotKind(99), ErrorCode.RANGE, /slot 99/],
            [() => song.render(-1), ErrorCode.ARGUMENT, /negative/],
            [() => song.render(1.5), ErrorCode.ARGUMENT, /integer/],
            [() => song.renderInto(new Float64Array(4)), ErrorCode.ARGUMENT, /Int16Array/],
            [() => song.tickFrame(3000), ErrorCode.RANGE, /tick 3000/],
        ];
        for (const [call, code, message] of cases) {
            assert.throws(call, (error) => error instanceof LanternError && error.code === code && message.test(error.message));
        }
        song.seekFrame(42);
        expectNativeFrom(42, 1000, 'after the errors');
    });
});

describe('failures', () => {
    test('bad images give the library\'s message, and the next song opens', async () => {
        const truncated = images.compo.subarray(0, images.compo.length - 7);
        const cases = [
            [new Uint8Array(0), /^byte 0: /],
            [new Uint8Array([0x5a, 0x54, 0x4b]), /^byte 0: file ends inside the header/],
            [truncated, /^byte \d+: /],
        ];
        for (const [bytes, message] of cases) {
            await assert.rejects(Song.fromImage(bytes), (error) => error instanceof LanternError
                && error.code === ErrorCode.IMAGE && message.test(error.message));
        }
        await assert.rejects(Song.fromImage('not bytes'), (error) => error.code === ErrorCode.ARGUMENT);
        await assert.rejects(Song.fromImage(images.compo, { threads: 2 }), (error) => error.code === ErrorCode.UNSUPPORTED);
        const song = await Song.fromImage(images.compo);
        assert.equal(song.render(4828).length, 2 * 4828);
        song.close();
        assert.throws(() => song.position(), /the song is closed/);
        song.close();
    });

    test('memory that cannot grow gives an Error, and the instance renders the next song', async () => {
        const module = await WebAssembly.compile(readFileSync(join(build, 'wasm', 'lantern.wasm')));
        const lantern = Lantern.instantiate(module, { maximumMemoryBytes: 48 << 20 });
        // Kept audio and checkpoints of the whole piece take far more than 48 MiB.
        const greedy = lantern.openSong(images.compo);
        assert.throws(() => greedy.prepare(1 << 30), (error) => error.code === ErrorCode.MEMORY && /out of memory/.test(error.message));
        assert.ok(lantern.heapBytes <= 48 << 20);
        greedy.close();
        assert.throws(() => lantern.openSong(new Uint8Array(64 << 20)), (error) => error.code === ErrorCode.MEMORY);
        const lean = lantern.openSong(images.compo, { keepAudio: false, checkpointBudgetBytes: 0 });
        const native = nativeRender('--to', 'b3');
        sameSamples(lean.render(native.length / 2), native, 'after running out of memory');
        lean.close();
    });

    test('loads from bytes and from a compiled module, synchronously for an AudioWorklet', async () => {
        const bytes = readFileSync(join(build, 'wasm', 'lantern.wasm'));
        const fromBytes = await Lantern.load(new Uint8Array(bytes));
        const fromModule = Lantern.instantiate(new WebAssembly.Module(bytes));
        assert.equal(fromBytes.version, '1.0.0');
        const a = fromBytes.openSong(images.compo, { keepAudio: false });
        const b = await Song.fromImage(images.compo, { lantern: fromModule });
        a.seekFrame(12345);
        b.seekFrame(12345);
        assert.deepEqual(a.render(3000), b.render(3000));
        a.close();
        b.close();
        await assert.rejects(Lantern.load(new Uint8Array([0, 1, 2, 3])), WebAssembly.CompileError);
    });
});
