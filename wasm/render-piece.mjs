// Renders a song image through lantern.mjs and prints the frames and the wall and CPU seconds
// of the render alone (the module loaded and the song opened before the clock starts).
//   node wasm/render-piece.mjs build/wasm/lantern.mjs build/songs/full.img
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [loader, image] = process.argv.slice(2);
const { Song } = await import(pathToFileURL(resolve(loader)).href);
const song = await Song.fromImage(readFileSync(image), { keepAudio: false, checkpointBudgetBytes: 0 });
const buffer = new Int16Array(2 * 4096);
const cpu = process.cpuUsage();
const start = performance.now();
let frames = 0;
for (let got; (got = song.renderInto(buffer)) > 0;) frames += got;
const wall = (performance.now() - start) / 1000;
const used = process.cpuUsage(cpu);
console.log(frames, wall.toFixed(3), ((used.user + used.system) / 1e6).toFixed(3));
