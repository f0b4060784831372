// The audio thread's load: the player worklet's process() timed in node on full queues, one
// render quantum (128 frames, 2.9 ms at 44,100 Hz) at a time; min and median of 3 runs.
//   node web/tools/bench-worklet.mjs
import { readFileSync } from 'node:fs';

const source = readFileSync(new URL('../src/player-worklet.js', import.meta.url), 'utf8');
let Processor = null;
const scope = {
    AudioWorkletProcessor: class { constructor() { this.port = { postMessage() {}, onmessage: null }; } },
    registerProcessor: (name, type) => { Processor = type; },
    currentFrame: 0,
};
new Function(...Object.keys(scope), source)(...Object.values(scope));

const kQuanta = 200_000;
const kChunk = 2048;
function run() {
    const processor = new Processor();
    const feed = { postMessage() {}, onmessage: null };
    processor.port.onmessage({ data: { type: 'feed', port: feed } });
    feed.onmessage({ data: { type: 'epoch', epoch: 1, at: null } });
    const outputs = [[new Float32Array(128), new Float32Array(128)]];
    let offset = 0;
    const buffers = Array.from({ length: 24 }, () => ({ left: new Float32Array(kChunk).fill(0.25), right: new Float32Array(kChunk).fill(-0.25) }));
    let elapsed = 0;
    for (let done = 0; done < kQuanta;) {
        // Keep 16 chunks queued, as the Worker does (feeding is not timed: it runs in onmessage).
        while (processor.count < 16) {
            const b = buffers[(offset / kChunk) % buffers.length];
            processor.enqueue({ epoch: 1, offset, songFrame: offset, frames: kChunk, left: b.left, right: b.right });
            offset += kChunk;
        }
        processor.spentCount = 0;
        const started = process.hrtime.bigint();
        for (let k = 0; k < 16; ++k) processor.process([], outputs);
        elapsed += Number(process.hrtime.bigint() - started);
        done += 16;
    }
    return elapsed / kQuanta / 1000;  // µs a quantum
}
const times = [run(), run(), run()].sort((a, b) => a - b);
const budget = (128 / 44100) * 1e6;
console.log(`process(): ${times[0].toFixed(2)} / ${times[1].toFixed(2)} µs a quantum (min / median of 3), ` +
    `${(100 * times[0] / budget).toFixed(2)} / ${(100 * times[1] / budget).toFixed(2)} % of the 2,902 µs a quantum lasts`);
