// Listening in on the real audio path: a recording node between the player worklet and the
// speakers (through the player's test hook), and the comparison of what it heard with the
// native render.

// The recording processor, loaded from a Blob URL. It passes its input on and keeps a copy
// from the moment it is armed, in buffers made beforehand.
const tapSource = `
class Tap extends AudioWorkletProcessor {
    constructor(options) {
        super();
        this.capacity = options.processorOptions.frames;
        this.left = new Float32Array(this.capacity);
        this.right = new Float32Array(this.capacity);
        this.length = 0;
        this.armed = true;
        this.port.onmessage = ({ data }) => {
            if (data === 'arm') { this.length = 0; this.armed = true; }
            if (data === 'dump') {
                this.port.postMessage({ left: this.left.slice(0, this.length), right: this.right.slice(0, this.length) });
            }
        };
    }
    process(inputs, outputs) {
        const input = inputs[0];
        const output = outputs[0];
        for (let c = 0; c < output.length; ++c) {
            if (input.length > c) output[c].set(input[c]);
            else output[c].fill(0);
        }
        if (!this.armed || input.length === 0) return true;
        const n = Math.min(input[0].length, this.capacity - this.length);
        this.left.set(input[0].subarray(0, n), this.length);
        this.right.set((input[1] ?? input[0]).subarray(0, n), this.length);
        this.length += n;
        return true;
    }
}
registerProcessor('lantern-test-tap', Tap);
`;

// Sets the page's player to record what it plays, up to `seconds`, from its first quantum.
export async function installTap(page, seconds) {
    await page.evaluate((source, frames) => {
        window.lantern.player.beforeOutput = async (context, node) => {
            const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
            await context.audioWorklet.addModule(url);
            const tap = new AudioWorkletNode(context, 'lantern-test-tap', {
                numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2], processorOptions: { frames },
            });
            node.connect(tap);
            window.lanternTap = tap;
            return tap;
        };
    }, tapSource, Math.round(seconds * 44100));
}

export async function armTap(page) {
    await page.evaluate(() => window.lanternTap.port.postMessage('arm'));
}

// What the tap heard, as interleaved 16-bit samples (x × 32768 is exact for the player's floats).
export async function dumpTap(page) {
    const base64 = await page.evaluate(() => new Promise((resolve) => {
        window.lanternTap.port.onmessage = ({ data }) => {
            const pcm = new Int16Array(data.left.length * 2);
            for (let i = 0; i < data.left.length; ++i) {
                pcm[2 * i] = Math.round(data.left[i] * 32768);
                pcm[2 * i + 1] = Math.round(data.right[i] * 32768);
            }
            const bytes = new Uint8Array(pcm.buffer);
            let text = '';
            for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
            resolve(btoa(text));
        };
        window.lanternTap.port.postMessage('dump');
    }));
    const bytes = Buffer.from(base64, 'base64');
    return new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
}

// The frame of `heard` where the song's frame `songFrame` of `render` begins: the first place
// where 256 frames of the render from there match (searching from `from`). -1 when none does.
export function findFrame(heard, render, songFrame, from = 0) {
    const probe = 256;
    const frames = heard.length / 2;
    outer: for (let at = from; at + probe <= frames; ++at) {
        for (let k = 0; k < probe * 2; ++k) {
            if (heard[2 * at + k] !== render[2 * songFrame + k]) continue outer;
        }
        return at;
    }
    return -1;
}

// The first frame, counted from `at` in `heard`, that differs from the expected frames; -1
// when all `frames` frames agree.
export function firstDifference(heard, at, expected, expectedFrom, frames) {
    for (let k = 0; k < frames; ++k) {
        const h = 2 * (at + k);
        const e = 2 * (expectedFrom + k);
        if (heard[h] !== expected[e] || heard[h + 1] !== expected[e + 1]) return k;
    }
    return -1;
}
