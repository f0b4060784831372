// compiler.mjs and compiler.wasm against the native songtool: the piece's source compiles to
// the native images byte for byte, and errors come back with songtool's message and place.
// Needs the native build (build/songs) and the module (build/wasm); LANTERN_BUILD_DIR names
// another build folder.
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));
const build = process.env.LANTERN_BUILD_DIR || join(root, 'build');
const { Compiler } = await import(join(build, 'wasm', 'compiler.mjs'));
const source = readFileSync(join(root, 'songs', 'lantern.toml'), 'utf8');
const samples = Object.fromEntries(readdirSync(join(root, 'songs', 'samples')).filter((name) => name.endsWith('.wav'))
    .map((name) => [`samples/${name}`, readFileSync(join(root, 'songs', 'samples', name))]));
let compiler;

before(async () => {
    compiler = await Compiler.load();
    compiler.setFiles(samples);
});

test('the piece compiles to the native images, with its sections and machines', () => {
    for (const arrangement of ['full', 'compo']) {
        const result = compiler.compile(source, { fileName: 'lantern.toml', arrangement });
        assert.equal(result.ok, true, result.text);
        assert.equal(Buffer.compare(Buffer.from(result.image), readFileSync(join(build, 'songs', `${arrangement}.img`))), 0, arrangement);
        assert.equal(result.title, 'The Lantern Turns');
        assert.deepEqual(result.arrangements, ['full', 'compo']);
        assert.equal(result.machines.length, 59);
        assert.deepEqual(result.warnings, []);
    }
    const full = compiler.compile(source, { arrangement: 'full' });
    assert.equal(full.ticksPerBar, 16);
    assert.equal(full.tickCount, 176 * 16);
    assert.deepEqual(full.sections.map((s) => [s.name, s.startTick / 16 + 1]), [
        ['intro', 1], ['build', 17], ['drop1', 33], ['break_a', 65], ['break_b', 81], ['drop2', 97], ['drop2', 129],
        ['outro_a', 145], ['outro_b', 161]]);
});

// songtool compile's message for the same source, written to a file beside the samples.
function nativeMessage(text) {
    const run = spawnSync(join(build, 'songtool'), ['compile', '-', '-a', 'full', '-o', '/dev/null'], { input: text, cwd: join(root, 'songs') });
    return run.stderr.toString().trim();
}

test('errors come back at their line and column, as songtool says them', () => {
    const cases = [
        ['a bad value', source.replace('bpm = 137', 'bpm = x'), 23, 7],
        ['an unknown machine kind', source.replace('kind = "qrb_monsta"', 'kind = "qrb_monstro"'), 36, 8],
        ['a missing sample', source.replace('samples/voice_ah.wav', 'samples/missing.wav'), 494, 41],
    ];
    for (const [what, text, line, column] of cases) {
        const result = compiler.compile(text, { fileName: 'lantern.toml', arrangement: 'full' });
        assert.equal(result.ok, false, what);
        assert.equal(result.image, undefined, what);
        assert.deepEqual([result.line, result.column], [line, column], `${what}: ${result.text}`);
        assert.match(result.text, new RegExp(`^lantern\\.toml:${line}:${column}: `), what);
        if (what !== 'a missing sample') {
            // The same words as the native compiler's, whose file is named "-".
            assert.equal(nativeMessage(text).replace(/^<stdin>:/, 'lantern.toml:').replace(/^songtool: /, ''), result.text, what);
        }
    }
    const missing = compiler.compile(cases[2][1], { arrangement: 'full' });
    assert.match(missing.message, /^sample samples\/missing\.wav: no such file among the files given/);
    const none = compiler.compile(source, { arrangement: '' });
    assert.match(none.text, /has 2 arrangements; choose one with --arrangement \(full, compo\)/);
});

test('files given without their folder are found by name; the instance stays usable after errors', () => {
    compiler.setFiles(Object.fromEntries(Object.entries(samples).map(([name, bytes]) => [name.replace('samples/', ''), bytes])));
    try {
        const result = compiler.compile(source, { arrangement: 'compo' });
        assert.equal(result.ok, true, result.text);
        assert.equal(compiler.compile('not toml at all [[[', {}).ok, false);
        assert.equal(compiler.compile(source, { arrangement: 'compo' }).imageBytes, result.imageBytes);
    } finally {
        compiler.setFiles(samples);
    }
});
