// The level meter (peak and RMS of each channel, in dBFS) and a scrolling sonogram, read from
// two AnalyserNodes beside the player (they take a copy of the audio; what is heard does not
// pass through them).
const kFloorDb = -60;

export class Meters {
    #levels;
    #sonogram;
    #time = null;
    #spectrum = null;
    #peakHold = [kFloorDb, kFloorDb];

    constructor(levelsCanvas, sonogramCanvas) {
        this.#levels = levelsCanvas;
        this.#sonogram = sonogramCanvas;
    }

    #fit(canvas) {
        const ratio = window.devicePixelRatio || 1;
        const width = Math.round(canvas.clientWidth * ratio);
        const height = Math.round(canvas.clientHeight * ratio);
        if (canvas.width !== width || canvas.height !== height) {
            canvas.width = width;
            canvas.height = height;
            return true;
        }
        return false;
    }

    // One frame of drawing; `analysers` is [left, right] or null before the audio starts.
    draw(analysers, playing) {
        this.#drawLevels(analysers, playing);
        if (analysers !== null && playing) this.#drawSonogram(analysers[0]);
        else if (this.#fit(this.#sonogram)) this.#clearSonogram();
    }

    #drawLevels(analysers, playing) {
        const canvas = this.#levels;
        this.#fit(canvas);
        const g = canvas.getContext('2d');
        const { width, height } = canvas;
        g.fillStyle = '#1b1f2a';
        g.fillRect(0, 0, width, height);
        const rowHeight = height / 2;
        for (let channel = 0; channel < 2; ++channel) {
            let peak = kFloorDb;
            let rms = kFloorDb;
            if (analysers !== null && playing) {
                const analyser = analysers[channel];
                if (this.#time === null || this.#time.length !== analyser.fftSize) this.#time = new Float32Array(analyser.fftSize);
                analyser.getFloatTimeDomainData(this.#time);
                let max = 0;
                let sum = 0;
                for (const value of this.#time) {
                    max = Math.max(max, Math.abs(value));
                    sum += value * value;
                }
                peak = Math.max(kFloorDb, 20 * Math.log10(max || 1e-9));
                rms = Math.max(kFloorDb, 10 * Math.log10(sum / this.#time.length || 1e-18));
            }
            this.#peakHold[channel] = Math.max(peak, this.#peakHold[channel] - 0.6);
            const y = channel * rowHeight + rowHeight * 0.15;
            const h = rowHeight * 0.7;
            const scale = (db) => ((db - kFloorDb) / -kFloorDb) * width;
            const gradient = g.createLinearGradient(0, 0, width, 0);
            gradient.addColorStop(0, '#3d7a5a');
            gradient.addColorStop(0.75, '#8fbf5a');
            gradient.addColorStop(0.92, '#e0c050');
            gradient.addColorStop(1, '#e06050');
            g.fillStyle = '#2a3040';
            g.fillRect(0, y, width, h);
            g.fillStyle = gradient;
            g.globalAlpha = 0.55;
            g.fillRect(0, y, scale(peak), h);
            g.globalAlpha = 1;
            g.fillRect(0, y + h * 0.25, scale(rms), h * 0.5);
            g.fillStyle = '#ffffff';
            g.fillRect(Math.max(0, scale(this.#peakHold[channel]) - 2), y, 2, h);
        }
    }

    #clearSonogram() {
        const g = this.#sonogram.getContext('2d');
        g.fillStyle = '#0f1118';
        g.fillRect(0, 0, this.#sonogram.width, this.#sonogram.height);
    }

    // One column a frame, scrolling left; frequencies on a logarithmic scale, 40 Hz to 16 kHz.
    #drawSonogram(analyser) {
        const canvas = this.#sonogram;
        if (this.#fit(canvas)) this.#clearSonogram();
        const g = canvas.getContext('2d');
        const { width, height } = canvas;
        if (this.#spectrum === null || this.#spectrum.length !== analyser.frequencyBinCount) {
            this.#spectrum = new Float32Array(analyser.frequencyBinCount);
        }
        analyser.getFloatFrequencyData(this.#spectrum);
        const step = Math.max(1, Math.round(window.devicePixelRatio || 1));
        g.drawImage(canvas, step, 0, width - step, height, 0, 0, width - step, height);
        const binHz = analyser.context.sampleRate / analyser.fftSize;
        const low = Math.log(40);
        const high = Math.log(16000);
        for (let y = 0; y < height; ++y) {
            const hz = Math.exp(low + (high - low) * (1 - y / height));
            const db = this.#spectrum[Math.min(this.#spectrum.length - 1, Math.round(hz / binHz))];
            const level = Math.max(0, Math.min(1, (db + 100) / 80));
            g.fillStyle = `hsl(${230 - level * 190}, 70%, ${8 + level * 55}%)`;
            g.fillRect(width - step, y, step, 1);
        }
    }
}
