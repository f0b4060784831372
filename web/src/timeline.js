// The timeline: the song's sections and bars across the width, the first pass's progress
// under them, the loop, and the play head. A click seeks to the bar under it; a drag across
// bars loops them. Drawn on a canvas at the display's pixel density.
import { barAt, barFrame, sectionIndexAt } from './song-time.js';

const kHeight = 76;
const kSectionColours = ['#3b4a6b', '#4a3b6b', '#3b6b5e', '#6b5a3b', '#5e3b6b', '#3b5e6b', '#6b3b4a', '#4f6b3b'];

export class Timeline {
    #canvas;
    #song = null;        // { timeline, sections }
    #frame = 0;
    #passed = 0;
    #loop = null;
    #drag = null;
    #onSeek;
    #onLoop;

    constructor(canvas, { onSeek, onLoop }) {
        this.#canvas = canvas;
        this.#onSeek = onSeek;
        this.#onLoop = onLoop;
        canvas.addEventListener('pointerdown', (event) => this.#down(event));
        canvas.addEventListener('pointermove', (event) => this.#move(event));
        canvas.addEventListener('pointerup', (event) => this.#up(event));
        canvas.addEventListener('pointercancel', () => { this.#drag = null; this.draw(); });
        new ResizeObserver(() => this.draw()).observe(canvas);
    }

    setSong(song) {
        this.#song = song;
        this.draw();
    }

    set frame(value) { this.#frame = value; }
    set passed(value) { this.#passed = value; }
    set loop(value) { this.#loop = value; }

    #x(frame, width) {
        return (frame / this.#song.timeline.lengthFrames) * width;
    }

    #barUnder(event) {
        const rect = this.#canvas.getBoundingClientRect();
        const fraction = Math.max(0, Math.min(0.9999, (event.clientX - rect.left) / rect.width));
        return barAt(this.#song.timeline, fraction * this.#song.timeline.lengthFrames);
    }

    #down(event) {
        if (this.#song === null || event.button !== 0) return;
        this.#canvas.setPointerCapture(event.pointerId);
        this.#drag = { startBar: this.#barUnder(event), bar: this.#barUnder(event), startX: event.clientX, moved: false };
    }

    #move(event) {
        if (this.#drag === null) return;
        this.#drag.bar = this.#barUnder(event);
        if (Math.abs(event.clientX - this.#drag.startX) > 4) this.#drag.moved = true;
        this.draw();
    }

    #up(event) {
        if (this.#drag === null) return;
        const drag = this.#drag;
        this.#drag = null;
        drag.bar = this.#barUnder(event);
        if (drag.moved && drag.bar !== drag.startBar) {
            const first = Math.min(drag.startBar, drag.bar);
            const last = Math.max(drag.startBar, drag.bar);
            this.#onLoop(first, last);
        } else {
            this.#onSeek(drag.startBar);
        }
        this.draw();
    }

    draw() {
        const canvas = this.#canvas;
        const ratio = window.devicePixelRatio || 1;
        const width = canvas.clientWidth;
        if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(kHeight * ratio)) {
            canvas.width = Math.round(width * ratio);
            canvas.height = Math.round(kHeight * ratio);
        }
        const g = canvas.getContext('2d');
        g.setTransform(ratio, 0, 0, ratio, 0, 0);
        g.clearRect(0, 0, width, kHeight);
        g.fillStyle = '#1b1f2a';
        g.fillRect(0, 0, width, kHeight);
        if (this.#song === null) return;
        const { timeline, sections } = this.#song;
        const top = 18;
        const bandHeight = 40;
        g.font = '12px system-ui, sans-serif';
        g.textBaseline = 'middle';
        sections.forEach((section, index) => {
            const x0 = this.#x(section.from, width);
            const x1 = this.#x(section.to, width);
            g.fillStyle = kSectionColours[index % kSectionColours.length];
            g.fillRect(x0, top, Math.max(1, x1 - x0 - 1), bandHeight);
            g.save();
            g.beginPath();
            g.rect(x0, top, Math.max(1, x1 - x0 - 2), bandHeight);
            g.clip();
            g.fillStyle = '#e8ecf4';
            g.fillText(section.name, x0 + 5, top + 12);
            g.restore();
        });
        // Bars: a tick each, longer every 8, numbered every 16 (or 32 where they crowd).
        const bars = timeline.barFrames.length;
        const every = width / bars < 5 ? 32 : 16;
        g.fillStyle = 'rgba(232,236,244,0.35)';
        g.textBaseline = 'top';
        for (let bar = 1; bar <= bars; ++bar) {
            const x = Math.round(this.#x(timeline.barFrames[bar - 1], width)) + 0.5;
            const long = (bar - 1) % 8 === 0;
            g.fillRect(x, top + bandHeight - (long ? 12 : 5), 1, long ? 12 : 5);
            if ((bar - 1) % every === 0) {
                g.fillStyle = '#9aa3b5';
                g.fillText(String(bar), x + 2, 3);
                g.fillStyle = 'rgba(232,236,244,0.35)';
            }
        }
        // The first pass: what has been passed is ready for instant seeks.
        const passY = top + bandHeight + 6;
        g.fillStyle = '#2a3040';
        g.fillRect(0, passY, width, 4);
        g.fillStyle = '#6f8fd8';
        g.fillRect(0, passY, this.#x(Math.min(this.#passed, timeline.lengthFrames), width), 4);
        // The loop, or the one being dragged.
        let loop = this.#loop;
        if (this.#drag?.moved) {
            const first = Math.min(this.#drag.startBar, this.#drag.bar);
            const last = Math.max(this.#drag.startBar, this.#drag.bar);
            loop = { from: barFrame(timeline, first), to: last < bars ? barFrame(timeline, last + 1) : timeline.lengthFrames };
        }
        if (loop !== null) {
            const x0 = this.#x(loop.from, width);
            const x1 = this.#x(loop.to, width);
            g.fillStyle = 'rgba(255, 214, 102, 0.22)';
            g.fillRect(x0, top, x1 - x0, bandHeight);
            g.fillStyle = '#ffd666';
            g.fillRect(x0, top - 3, x1 - x0, 3);
        }
        // The play head.
        const x = Math.round(this.#x(this.#frame, width)) + 0.5;
        g.fillStyle = '#ffffff';
        g.fillRect(x - 1, top - 4, 2, bandHeight + 8);
        const section = sections[sectionIndexAt(sections, this.#frame)];
        canvas.setAttribute('aria-valuetext', `bar ${barAt(timeline, this.#frame)}${section ? `, ${section.name}` : ''}`);
    }
}
