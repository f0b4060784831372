// The web app's figures, measured in headless Chromium (min and median of 3 runs):
//   node web/tools/measure.mjs
// the first pass of the full piece, a seek (from the command to the sound), edits in the studio
// (the bar being heard is edited: the tom fill moves into or out of it, from its third beat on;
// "in place" is when the worklet has the new version from there, "heard" when the music has
// got there), the page's peak memory (the renderer process's peak resident size, with the
// full piece passed, playing and its WAV made), and each page's transfer, gzipped. The audio
// thread's load is web/tools/bench-worklet.mjs.
import { readFileSync, readdirSync, mkdtempSync, rmSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, startBrowser, webRoot, root } from '../test/browser.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const runs = Number(process.env.RUNS ?? 3);

// The largest peak resident size among the browser's renderer processes (pages, their Workers
// and worklets live in their renderer), in bytes.
function rendererPeak(browserPid) {
    let peak = 0;
    for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
        try {
            const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
            if (!cmdline.includes('--type=renderer')) continue;
            const status = readFileSync(`/proc/${pid}/status`, 'utf8');
            const parent = Number(/PPid:\s+(\d+)/.exec(status)[1]);
            if (parent !== browserPid && !readFileSync(`/proc/${parent}/cmdline`, 'utf8').includes('chromium')) continue;
            peak = Math.max(peak, Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]) * 1024);
        } catch {
            // gone meanwhile
        }
    }
    return peak;
}

function gzipBytes(paths) {
    let total = 0;
    for (const path of new Set(paths)) {
        const file = join(webRoot, path === '/' ? 'index.html' : path);
        try {
            total += gzipSync(readFileSync(file), { level: 9 }).length;
        } catch {
            // not a file (a 404 counts nothing)
        }
    }
    return total;
}

async function listenRun() {
    const served = [];
    const session = await startBrowser({ served });
    try {
        const { page } = await openPage(session, 'index.html');
        const loaded = Date.now();
        await page.evaluate(() => window.lantern.loaded());
        await page.waitForFunction(() => window.lantern.player.passedFrames >= window.lantern.player.timeline.lengthFrames,
            { timeout: 600000, polling: 100 });
        const firstPass = (Date.now() - loaded) / 1000;
        const transfer = gzipBytes(served);
        const clicked = Date.now();
        await page.click('[data-role="play"]');
        await page.waitForFunction(() => window.lantern.player.lastReport.offset > 0, { polling: 5 });
        const firstSound = Date.now() - clicked;
        for (const bar of [150, 20, 100, 170, 60, 130, 5, 90, 40, 120]) {
            await page.evaluate((b) => window.lantern.view.seekBar(b), bar);
            await sleep(700);
        }
        const seeks = await page.evaluate(() => window.lantern.player.seekLatencies);
        const folder = mkdtempSync(join(tmpdir(), 'lantern-measure-'));
        const client = await page.createCDPSession();
        await client.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
        await page.click('#download');
        while (readdirSync(folder).filter((name) => name.endsWith('.wav')).length === 0) await sleep(200);
        await sleep(1000);
        rmSync(folder, { recursive: true, force: true });
        const memory = await page.evaluate(() => window.lantern.player.memory());
        const peak = rendererPeak(session.browser.process().pid);
        return { firstPass, firstSound, seekMean: seeks.reduce((a, b) => a + b, 0) / seeks.length, seekMax: Math.max(...seeks), peak,
            engineHeap: memory.heapBytes, kept: memory.memoryBytes, transfer };
    } finally {
        await session.close();
    }
}

async function studioRun() {
    const served = [];
    const session = await startBrowser({ served });
    try {
        const { page } = await openPage(session, 'studio.html');
        await page.evaluate(() => window.lantern.started);
        await page.waitForFunction(() => /^Compiled/.test(document.getElementById('status').textContent), { timeout: 60000 });
        const transfer = gzipBytes(served);
        await page.click('[data-role="play"]');
        await page.waitForFunction(() => window.lantern.player.passedFrames > window.lantern.player.timeline.barFrames[110],
            { timeout: 600000, polling: 100 });
        const source = readFileSync(join(root, 'songs', 'lantern.toml'), 'utf8');
        const results = [];
        for (let k = 0; k < 4; ++k) {
            await page.evaluate((b) => window.lantern.view.seekBar(b), 102);
            await sleep(300);
            // The tom fill moves to and from bar 102, the bar being heard: the edit is spliced in.
            const line = k % 2 === 0 ? 'tom = ["16 tom_fill"]' : 'tom = ["6 tom_fill"]';
            await page.evaluate((needle) => {
                const view = window.lantern.editor.view;
                const at = view.state.doc.toString().indexOf(needle);
                view.dispatch({ selection: { anchor: at + 'tom = ["'.length } });
                view.focus();
            }, line);
            if (k % 2 === 0) await page.keyboard.press('Delete');
            else await page.keyboard.type('1');
            await page.waitForFunction((n) => window.lantern.player.editLatencies.length > n, { timeout: 20000 }, results.length);
            const edit = (await page.evaluate(() => window.lantern.player.editLatencies)).at(-1);
            const compileMs = Number(/Compiled in (\d+) ms/.exec(await page.$eval('#status', (e) => e.textContent))[1]);
            results.push({ readyFromKey: edit.readyAt - edit.since, readyFromImage: edit.readyAt - edit.sent, heardFromKey: edit.heardAt - edit.since,
                compileMs, updateMs: edit.updateMs });
            await sleep(400);
        }
        void source;
        const mean = (key) => results.reduce((a, r) => a + r[key], 0) / results.length;
        const peak = rendererPeak(session.browser.process().pid);
        return { readyFromKey: mean('readyFromKey'), readyFromImage: mean('readyFromImage'), heardFromKey: mean('heardFromKey'),
            compileMs: mean('compileMs'), updateMs: mean('updateMs'), peak, transfer };
    } finally {
        await session.close();
    }
}

const stat = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return { min: sorted[0], median: sorted[Math.floor(sorted.length / 2)] };
};

const listen = [];
const studio = [];
const only = process.env.ONLY;   // "listen" or "studio" for one page's figures
for (let run = 0; run < runs; ++run) {
    if (only !== 'studio') listen.push(await listenRun());
    if (only !== 'listen') studio.push(await studioRun());
}
const MB = 1e6;
const rows = [
    ['first pass of the full piece (s)', listen.map((r) => r.firstPass), 1],
    ['first sound after the click (ms)', listen.map((r) => r.firstSound), 0],
    ['a seek, command to sound, mean of 10 (ms)', listen.map((r) => r.seekMean), 0],
    ['a seek, the slowest of 10 (ms)', listen.map((r) => r.seekMax), 0],
    ['studio: compile of the full source (ms)', studio.map((r) => r.compileMs), 0],
    ['studio: lantern_update and rendering the new version up to the change (ms)', studio.map((r) => r.updateMs), 0],
    ['studio: edit in place, from the compiled image (ms)', studio.map((r) => r.readyFromImage), 0],
    ['studio: edit in place, from the keystroke (ms)', studio.map((r) => r.readyFromKey), 0],
    ['studio: edit heard, from the keystroke (the change starts half a bar on) (ms)', studio.map((r) => r.heardFromKey), 0],
    ['listening page peak memory (MB)', listen.map((r) => r.peak / MB), 0],
    ['  of it the engine Worker\'s WebAssembly memory (MB)', listen.map((r) => r.engineHeap / MB), 0],
    ['  checkpoints and audio kept (MB)', listen.map((r) => r.kept / MB), 0],
    ['studio peak memory (MB)', studio.map((r) => r.peak / MB), 0],
    ['listening page transfer, gzipped (KB)', listen.map((r) => r.transfer / 1000), 0],
    ['studio transfer, gzipped (KB)', studio.map((r) => r.transfer / 1000), 0],
];
console.log('| | min | median |\n|---|---|---|');
for (const [name, values, digits] of rows) {
    if (values.length === 0) continue;
    const { min, median } = stat(values);
    console.log(`| ${name} | ${min.toFixed(digits)} | ${median.toFixed(digits)} |`);
}
