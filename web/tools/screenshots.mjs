// The screenshots in docs/: both pages at 1280×720 (and at 1920×1080 into the build folder),
// a few seconds into the drop, so that the meters and the sonogram have something to show.
//   node web/tools/screenshots.mjs
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, root, shotsDir, startBrowser } from '../test/browser.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const session = await startBrowser();
mkdirSync(shotsDir, { recursive: true });
try {
    for (const [name, path] of [['listen', 'index.html'], ['studio', 'studio.html']]) {
        const { page } = await openPage(session, path);
        await page.evaluate(() => window.lantern.loaded?.() ?? window.lantern.started);
        await page.waitForFunction(() => window.lantern.player.timeline !== null, { timeout: 60000 });
        await page.waitForFunction(() => window.lantern.player.passedFrames > window.lantern.player.timeline.barFrames[100],
            { timeout: 300000 });
        await page.click('[data-role="play"]');
        await page.evaluate(() => window.lantern.view.seekBar(97));
        await sleep(7000);
        await page.screenshot({ path: join(root, 'docs', `screenshot-${name}.png`) });
        await page.setViewport({ width: 1920, height: 1080 });
        await sleep(2500);
        await page.screenshot({ path: join(shotsDir, `${name}-1920.png`) });
        await page.close();
    }
} finally {
    await session.close();
}
