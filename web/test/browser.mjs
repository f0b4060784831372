// What the browser tests share: the built app served on a loopback port, Debian's Chromium
// driven by puppeteer-core, a page that fails its test on any console error, and the native
// build's renders to compare against.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { serve } from '../tools/serve.mjs';

export const root = fileURLToPath(new URL('../..', import.meta.url));
export const build = process.env.LANTERN_BUILD_DIR || join(root, 'build');
export const webRoot = join(build, 'web');
export const shotsDir = join(build, 'web-screenshots');

export async function startBrowser({ served = null } = {}) {
    const server = await serve(webRoot, 0, '127.0.0.1', served);
    const profile = mkdtempSync(join(tmpdir(), 'lantern-chromium-'));
    const browser = await puppeteer.launch({
        executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
        headless: true,
        userDataDir: profile,
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync',
            '--disable-dev-shm-usage', '--window-size=1280,720'],
        protocolTimeout: 600_000,
    });
    const base = `http://127.0.0.1:${server.address().port}/`;
    return {
        browser,
        base,
        server,
        async close() {
            await browser.close();
            server.close();
            rmSync(profile, { recursive: true, force: true });
        },
    };
}

// A page at 1280×720 whose console errors and uncaught exceptions are collected in `errors`.
export async function openPage(session, path) {
    const page = await session.browser.newPage();
    await page.setViewport({ width: 1280, height: 720 });
    const errors = [];
    page.on('console', (message) => {
        if (message.type() === 'error') errors.push(message.text());
    });
    page.on('pageerror', (error) => errors.push(String(error)));
    await page.goto(session.base + path, { waitUntil: 'load' });
    return { page, errors };
}

// The 16-bit samples of a native render: songtool render INPUT ARGS -o -.
export function nativeRender(input, ...args) {
    const run = spawnSync(join(build, 'songtool'), ['render', input, ...args, '-o', '-'], { maxBuffer: 1 << 30 });
    if (run.status !== 0) throw new Error(`songtool render failed: ${run.stderr}`);
    const data = run.stdout.subarray(44);
    return new Int16Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.length));
}

export const pieceHashes = new Map(readFileSync(join(root, 'tests', 'fixtures', 'piece.sha256'), 'utf8')
    .split('\n').filter((line) => /^[0-9a-f]{64} /.test(line)).map((line) => [line.slice(66), line.slice(0, 64)]));
