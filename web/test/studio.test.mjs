// The studio in Chromium: it loads cleanly with the piece; a typed edit is heard from the bar
// it changes and equals the native render of the edited source; a broken edit shows its
// line:col while the music goes on; mute and solo give songtool's stems; the work survives a
// reload; and bad input gets one clear message without losing the text or the music.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { armTap, dumpTap, findFrame, firstDifference, installTap } from './capture.mjs';
import { build, nativeRender, openPage, root, shotsDir, startBrowser } from './browser.mjs';

const kFrameRate = 44100;
const source = readFileSync(join(root, 'songs', 'lantern.toml'), 'utf8');
const kEditFrom = 'tom = ["16 tom_fill"]';     // drop 2's tom fill, bar 16 of the section...
const kEditTo = 'tom = ["6 tom_fill"]';        // ...moved to its bar 6: bar 102 of the full piece
let session;
let page;
let errors;
let folder;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const status = () => page.$eval('#status', (e) => e.textContent);
const report = () => page.evaluate(() => window.lantern.player.lastReport);

async function waitForStatus(pattern, timeout = 30000) {
    try {
        await page.waitForFunction((text) => new RegExp(text).test(document.getElementById('status').textContent),
            { timeout }, pattern.source);
    } catch (error) {
        throw new Error(`the status never matched ${pattern}: "${await status()}"`);
    }
}

// Puts the editor's cursor at `offset` (from the start of the line holding `text`).
async function cursorAt(text, offset) {
    await page.evaluate((needle, delta) => {
        const view = window.lantern.editor.view;
        const at = view.state.doc.toString().indexOf(needle);
        view.dispatch({ selection: { anchor: at + delta } });
        view.focus();
    }, text, offset);
}

async function barFrames() {
    return page.evaluate(() => window.lantern.player.timeline.barFrames);
}

async function seekBar(bar) {
    await page.evaluate((b) => window.lantern.view.seekBar(b), bar);
}

// A native render of the source with `edit` applied (its samples linked beside it).
function nativeOfSource(text, ...args) {
    const file = join(folder, 'edited.toml');
    writeFileSync(file, text);
    return nativeRender(file, '-a', 'full', ...args);
}

before(async () => {
    folder = mkdtempSync(join(tmpdir(), 'lantern-studio-'));
    symlinkSync(join(root, 'songs', 'samples'), join(folder, 'samples'));
    session = await startBrowser();
    ({ page, errors } = await openPage(session, 'studio.html'));
    await page.evaluate(() => window.lantern.started);
    await waitForStatus(/^Compiled/);
    await installTap(page, 12);
});

after(async () => {
    await session?.close();
    rmSync(folder, { recursive: true, force: true });
});

test('the studio loads the piece without a console error', async () => {
    assert.deepEqual(errors, []);
    assert.match(await status(), /Compiled in \d+ ms · 5:08\.2 · 176 bars · 58 machines · 0 warnings/);
    assert.equal(await page.$$eval('#parts li', (rows) => rows.length), 58);
    assert.equal(await page.$$eval('#graph .node', (nodes) => nodes.length), 59);
    await page.click('[data-role="play"]');
    await page.waitForFunction(() => window.lantern.player.lastReport.offset > 44100, { timeout: 10000 });
    await page.screenshot({ path: join(shotsDir, 'studio.png') });
});

test('a typed edit is heard from bar 102 on, as the native render of the edited source', async () => {
    const edited = source.replace(kEditFrom, kEditTo);
    assert.notEqual(edited, source);
    const bars = await barFrames();
    await page.waitForFunction((frame) => window.lantern.player.passedFrames > frame, { timeout: 120000 }, bars[99]);
    await armTap(page);
    await seekBar(100);
    await page.waitForFunction((frame) => window.lantern.player.lastReport.songFrame > frame, { timeout: 10000 }, bars[99] + 4410);
    await cursorAt(kEditFrom, 'tom = ["'.length);
    await page.keyboard.press('Delete');
    await waitForStatus(/^Compiled/);
    await page.waitForFunction((frame) => window.lantern.player.lastReport.songFrame > frame, { timeout: 20000 }, bars[103]);
    const heard = await dumpTap(page);
    const expected = nativeOfSource(edited, '--from', 'b100', '--to', 'b105');
    const original = nativeRender(join(build, 'songs', 'full.img'), '--from', 'b100', '--to', 'b105');
    // The edit changes the music from bar 102 on, not before.
    const changed = firstDifference(original, 0, expected, 0, expected.length / 2);
    assert.ok(changed >= bars[101] - bars[99] && changed < bars[102] - bars[99], `the edit changes frame ${changed} of bar 100 on`);
    const at = findFrame(heard, expected, 0);
    assert.ok(at >= 0, 'bar 100 was not heard');
    const frames = Math.min(heard.length / 2 - at, expected.length / 2);
    assert.ok(frames > bars[103] - bars[99], `only ${frames} frames heard from bar 100`);
    const d = firstDifference(heard, at, expected, 0, frames);
    if (d >= 0) {
        // Where does what was heard after the difference come from?
        const probe = heard.slice(2 * (at + d + 2000), 2 * (at + d + 2256));
        const whereNew = findFrame(expected, probe, 0);
        const whereOld = findFrame(original, probe, 0);
        console.log(`# difference at ${d}; heard there comes from edited ${whereNew - 2000}, original ${whereOld - 2000}; ${JSON.stringify(await page.evaluate(() => window.lantern.player.lastReport))}`);
    }
    assert.equal(d, -1);
    const edits = await page.evaluate(() => window.lantern.player.editLatencies);
    const last = edits.at(-1);
    console.log(`# ${await status()}; edit to sound: ${(last.heardAt - last.since).toFixed(0)} ms from the keystroke, ${(last.heardAt - last.sent).toFixed(0)} ms from the compiled image (lantern_update ${last.updateMs.toFixed(0)} ms)`);
});

test('a broken edit shows its line:col and the music goes on', async () => {
    await cursorAt('bpm = 137', 'bpm = '.length);
    await page.keyboard.type('x');
    await waitForStatus(/^23:7: /);
    assert.match(await status(), /the last good version plays on/);
    await page.waitForSelector('.cm-lintRange-error', { timeout: 5000 });
    const before = await report();
    await sleep(1500);
    const later = await report();
    assert.ok(later.songFrame > before.songFrame + kFrameRate, 'the music stopped');
    assert.equal(later.underruns, before.underruns, 'a dropout');
    // The text typed is kept across a reload, and so is the last text that compiled.
    await page.reload({ waitUntil: 'load' });
    await page.evaluate(() => window.lantern.started);
    assert.match(await page.evaluate(() => window.lantern.editor.text), /bpm = x137/);
    const compiled = await page.evaluate(() => window.lantern.store.get('compiled'));
    assert.match(compiled.text, /bpm = 137/);
    assert.match(compiled.text, /tom = \["6 tom_fill"\]/);
    // Mended again: back to the piece as it stands in the repository.
    await page.evaluate((text) => window.lantern.editor.setText(text), source);
    await waitForStatus(/^Compiled/);
    await installTap(page, 12);
    await page.click('[data-role="play"]');
    await page.waitForFunction(() => window.lantern.player.lastReport.offset > 0, { timeout: 10000 });
});

test('mute and solo give the stems that songtool renders', async () => {
    for (const [what, machine, flag] of [['mute', 'pad', '--mute'], ['solo', 'arp', '--solo']]) {
        const button = `#parts button.${what}[data-machine="${machine}"]`;
        await page.click(button);
        await armTap(page);
        await page.focus('[data-role="timeline"]');
        await page.keyboard.press('Home');
        await page.waitForFunction(() => window.lantern.player.lastReport.songFrame < 2 * 44100, { timeout: 20000 });
        await page.waitForFunction(() => window.lantern.player.lastReport.songFrame > 3 * 44100, { timeout: 20000 });
        const heard = await dumpTap(page);
        const expected = nativeRender(join(root, 'songs', 'lantern.toml'), '-a', 'full', flag, machine, '--to', 'b3');
        // Aligned where the stem first sounds (the intro starts quietly).
        const sounding = expected.findIndex((sample) => sample !== 0) >> 1;
        const at = findFrame(heard, expected, sounding);
        assert.ok(at >= sounding, `${what} ${machine}: not heard`);
        assert.equal(firstDifference(heard, at - sounding, expected, 0, 2 * kFrameRate), -1, `${what} ${machine}`);
        await page.click(button);
    }
});

test('bad input: one clear message, the text and the music kept', async (t) => {
    const text = await page.evaluate(() => window.lantern.editor.text);
    const write = (name, bytes) => {
        const path = join(folder, name);
        writeFileSync(path, bytes);
        return path;
    };
    const open = async (...paths) => {
        const input = await page.$('#file');
        await input.uploadFile(...paths);
    };
    const message = () => page.$eval('#message', (e) => (e.hidden ? '' : e.textContent));
    const cases = [
        ['a binary file opened as a source', async () => {
            await open(write('noise.toml', Buffer.from([0x5a, 0x54, 0x4b, 0x00, 1, 2, 3, 255])));
            await page.waitForFunction(() => !document.getElementById('message').hidden);
            assert.match(await message(), /noise\.toml: not a song source: it holds binary data/);
            assert.equal(await page.evaluate(() => window.lantern.editor.text), text);
        }],
        ['an image that fails validation', async () => {
            await open(write('broken.img', Buffer.concat([Buffer.from('ZTK\0'), Buffer.alloc(20, 7)])));
            await page.waitForFunction(() => /broken\.img/.test(document.getElementById('message').textContent));
            assert.match(await message(), /^broken\.img: not a valid song image: byte \d+: /);
        }],
        ['a source that names a missing sample', async () => {
            const lonely = source.replace('samples/voice_ah.wav', 'samples/missing.wav');
            await open(write('lonely.toml', lonely));
            await waitForStatus(/missing\.wav/);
            assert.match(await status(), /^\d+:\d+: sample samples\/missing\.wav: no such file among the files given/);
            await page.evaluate((t0) => window.lantern.editor.setText(t0), text);
            await waitForStatus(/^Compiled/);
        }],
        ['a 10 MB paste', async () => {
            const started = Date.now();
            await page.evaluate(() => {
                const view = window.lantern.editor.view;
                view.dispatch({ changes: { from: view.state.doc.length, insert: `\n# ${'x'.repeat(10 * 1024 * 1024)}\n` } });
            });
            await waitForStatus(/larger than 4 MiB/);
            assert.ok(Date.now() - started < 20000, 'the page froze');
            assert.ok(await page.evaluate(() => window.lantern.editor.text.length) > 10 * 1024 * 1024);
            await page.evaluate((t0) => window.lantern.editor.setText(t0), text);
            await waitForStatus(/^Compiled/);
        }],
        ['a compile that runs away', async () => {
            await page.evaluate(() => { window.lantern.compiler.limitMs = 1; });
            await cursorAt('bpm = 137', 'bpm = 13'.length);
            await page.keyboard.type('7');
            await page.keyboard.press('Backspace');
            await waitForStatus(/took longer than 0\.001 s and was stopped/);
            await page.evaluate(() => { window.lantern.compiler.limitMs = 10000; });
            await page.keyboard.type(' ');
            await page.keyboard.press('Backspace');
            await waitForStatus(/^Compiled/);
        }],
    ];
    for (const [name, check] of cases) {
        await t.test(name, async () => {
            const before = await report();
            await check();
            await sleep(300);
            const later = await report();
            assert.ok(later.songFrame !== before.songFrame, `${name}: the music stopped`);
        });
    }
    assert.deepEqual(errors, []);
});
