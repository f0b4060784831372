// The listening page in Chromium: it loads cleanly, and what its audio path plays, captured
// between the player worklet and the speakers, is the native render sample for sample: from
// the start, after a seek to bar 100 (with the main thread blocked for 200 ms on the way), and
// over two laps of a loop dragged on the timeline. Its WAV download is the player's render.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { armTap, dumpTap, findFrame, firstDifference, installTap } from './capture.mjs';
import { build, nativeRender, openPage, pieceHashes, shotsDir, startBrowser } from './browser.mjs';

const kFrameRate = 44100;
let session;
let page;
let errors;
let render;       // the native render of the full piece, interleaved 16-bit

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function barFrames() {
    return page.evaluate(() => window.lantern.player.timeline.barFrames);
}

// Clicks the timeline in the middle of bar `bar`, or drags from one bar to another.
async function timelinePoint(bar) {
    const bars = await barFrames();
    const length = await page.evaluate(() => window.lantern.player.timeline.lengthFrames);
    const box = await (await page.$('[data-role="timeline"]')).boundingBox();
    const middle = (bars[bar - 1] + (bar < bars.length ? bars[bar] : length)) / 2;
    return { x: box.x + (middle / length) * box.width, y: box.y + box.height / 2 };
}

before(async () => {
    render = nativeRender(join(build, 'songs', 'full.img'));
    session = await startBrowser();
    ({ page, errors } = await openPage(session, 'index.html'));
    await page.evaluate(() => window.lantern.loaded());
    await installTap(page, 12);
});

after(async () => {
    await session?.close();
});

test('the page loads without a console error and shows the piece', async () => {
    assert.deepEqual(errors, []);
    assert.equal(await page.$eval('#title', (e) => e.textContent), 'The Lantern Turns');
    assert.equal(await page.$eval('[data-role="length"]', (e) => e.textContent), '5:08.2');
    mkdirSync(shotsDir, { recursive: true });
});

test('from the start, what is heard is the native render', async () => {
    const clicked = Date.now();
    await page.click('[data-role="play"]');
    await page.waitForFunction(() => window.lantern.player.lastReport.offset > 0, { timeout: 5000 });
    const firstSound = Date.now() - clicked;
    await sleep(3000);
    const heard = await dumpTap(page);
    const start = findFrame(heard, render, 0);
    assert.ok(start >= 0, 'the song\'s first frames were not heard');
    const frames = heard.length / 2 - start;
    assert.ok(frames > 2.5 * kFrameRate, `only ${frames} frames heard`);
    assert.equal(firstDifference(heard, start, render, 0, frames), -1);
    console.log(`# first sound ${firstSound} ms after the click (the worklet's first chunk played)`);
    await page.screenshot({ path: join(shotsDir, 'listen.png') });
});

test('after a seek to bar 100, with the main thread blocked for 200 ms, what is heard is the native render', async () => {
    const bars = await barFrames();
    // Once the first pass has gone past bar 100, the seek is a copy of the audio kept.
    await page.waitForFunction((frame) => window.lantern.player.passedFrames > frame, { timeout: 120000 }, bars[101]);
    const point = await timelinePoint(100);
    await armTap(page);
    await page.mouse.click(point.x, point.y);
    await page.waitForFunction((frame) => window.lantern.player.lastReport.songFrame > frame + 44100,
        { timeout: 60000 }, bars[99]);
    const underrunsBefore = await page.evaluate(() => window.lantern.player.underruns);
    await page.evaluate(() => {
        const until = performance.now() + 200;
        while (performance.now() < until) { /* the main thread is busy */ }
    });
    await sleep(2000);
    const heard = await dumpTap(page);
    const at = findFrame(heard, render, bars[99]);
    assert.ok(at >= 0, 'bar 100 was not heard');
    const frames = heard.length / 2 - at;
    assert.ok(frames > 2 * kFrameRate, `only ${frames} frames heard after the seek`);
    assert.equal(firstDifference(heard, at, render, bars[99], frames), -1);
    assert.equal(await page.evaluate(() => window.lantern.player.underruns), underrunsBefore, 'a dropout');
    const latencies = await page.evaluate(() => window.lantern.player.seekLatencies);
    console.log(`# the seek was heard ${latencies.at(-1)?.toFixed(0)} ms after the click`);
});

test('a loop dragged over bars 100 and 101 plays two exact laps', async () => {
    const bars = await barFrames();
    const from = await timelinePoint(100);
    const to = await timelinePoint(101);
    // Playing past bar 101: the new loop starts at once from its first bar.
    await page.waitForFunction((frame) => window.lantern.player.lastReport.songFrame > frame, { timeout: 20000 }, bars[101]);
    await armTap(page);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 5 });
    await page.mouse.up();
    assert.equal(await page.$eval('[data-role="loop"]', (e) => e.textContent), 'loop 100–101');
    const lap = bars[101] - bars[99];
    await sleep((2 * lap / kFrameRate) * 1000 + 1500);
    const heard = await dumpTap(page);
    const start = findFrame(heard, render, bars[99]);
    assert.ok(start >= 0, 'the loop\'s start was not heard');
    assert.ok(heard.length / 2 - start >= 2 * lap, 'two laps were not heard');
    const second = findFrame(heard, render, bars[99], start + 1);
    console.log(`# laps at ${start} and ${second}, lap ${lap}, first difference ${firstDifference(heard, start, render, bars[99], 2 * lap)}`);
    for (let k = 0; k < 2; ++k) {
        assert.equal(firstDifference(heard, start + k * lap, render, bars[99], lap), -1, `lap ${k + 1}`);
    }
    await page.keyboard.press('l');
    assert.equal(await page.$eval('[data-role="loop"]', (e) => e.textContent), '');
});

test('the downloaded WAV is the player\'s render', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'lantern-download-'));
    try {
        const client = await page.createCDPSession();
        await client.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
        await page.click('#download');
        const name = 'tolvek_-_the_lantern_turns.wav';
        const deadline = Date.now() + 240_000;
        while (!readdirSync(folder).includes(name) && Date.now() < deadline) await sleep(250);
        const bytes = readFileSync(join(folder, name));
        assert.equal(createHash('sha256').update(bytes).digest('hex'), pieceHashes.get(name));
    } finally {
        rmSync(folder, { recursive: true, force: true });
    }
    assert.deepEqual(errors, []);
});
