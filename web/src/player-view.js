// The player as the pages show it: play button, clock, bar.beat, section, loop, the timeline
// and the meters, and the keys of `songtool play`. Both pages use it; the elements are found
// by their data-role inside the given root.
import { Meters } from './meters.js';
import { barAt, barBeat, barFrame, clockText, sectionFrames, sectionIndexAt } from './song-time.js';
import { Timeline } from './timeline.js';

export const kKeysHelp = 'Space play/pause · ←/→ a bar · PgUp/PgDn a section · Home start · L loop the section';

export class PlayerView {
    #player;
    #part = (role) => this.root.querySelector(`[data-role="${role}"]`);
    #song = null;        // { title, sections, ticksPerBar, beatsPerBar }
    #sections = [];
    #timelineView;
    #meters;
    #lastLoop = null;

    constructor(root, player) {
        this.root = root;
        this.#player = player;
        this.#timelineView = new Timeline(this.#part('timeline'), {
            onSeek: (bar) => this.seekBar(bar),
            onLoop: (first, last) => this.loopBars(first, last),
        });
        this.#meters = new Meters(this.#part('levels'), this.#part('sonogram'));
        this.#part('play').addEventListener('click', () => this.togglePause());
        for (const event of ['state', 'position', 'pass', 'opened', 'updated']) {
            player.addEventListener(event, () => this.#refresh());
        }
        player.addEventListener('updated', () => this.#layOut());
        player.addEventListener('opened', () => this.#layOut());
        const frame = () => {
            this.#refresh();
            this.#meters.draw(player.analysers, player.playing);
            requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
    }

    // The song's facts from its compile: { title, sections, ticksPerBar, beatsPerBar }.
    setSong(song) {
        this.#song = song;
        this.#layOut();
    }

    #layOut() {
        const timeline = this.#player.timeline;
        if (this.#song === null || timeline === null) return;
        this.#sections = sectionFrames(this.#song.sections, timeline, this.#song.ticksPerBar);
        if (this.#sections.length === 0) this.#sections = [{ name: '', from: 0, to: timeline.lengthFrames, firstBar: 1 }];
        this.#timelineView.setSong({ timeline, sections: this.#sections });
        this.#part('length').textContent = clockText(timeline.lengthFrames);
        this.#refresh();
    }

    #refresh() {
        const timeline = this.#player.timeline;
        const playButton = this.#part('play');
        const playing = this.#player.playing;
        playButton.textContent = playing ? 'Pause' : 'Play';
        playButton.setAttribute('aria-pressed', String(playing));
        if (this.#song === null || timeline === null) return;
        const frame = this.#player.frame;
        const at = barBeat(timeline, this.#song.beatsPerBar, frame);
        this.#part('time').textContent = clockText(frame);
        this.#part('barbeat').textContent = `${at.bar}.${at.beat}`;
        const section = this.#sections[sectionIndexAt(this.#sections, frame)];
        this.#part('section').textContent = section?.name ?? '';
        const loop = this.#player.loop;
        this.#part('loop').textContent = loop === null ? '' : `loop ${barAt(timeline, loop.from)}–${barAt(timeline, loop.to - 1)}`;
        this.#timelineView.frame = frame;
        this.#timelineView.passed = this.#player.passedFrames;
        this.#timelineView.loop = loop;
        this.#timelineView.draw();
    }

    togglePause() {
        return this.#player.togglePause();
    }

    seekBar(bar) {
        const timeline = this.#player.timeline;
        if (timeline === null) return;
        this.#player.seek(barFrame(timeline, bar));
        if (!this.#player.started) this.#player.start();
    }

    stepBars(count) {
        const timeline = this.#player.timeline;
        if (timeline === null) return;
        this.seekBar(Math.max(1, Math.min(timeline.barFrames.length, barAt(timeline, this.#player.frame) + count)));
    }

    stepSections(count) {
        if (this.#sections.length === 0) return;
        const index = Math.max(0, Math.min(this.#sections.length - 1, sectionIndexAt(this.#sections, this.#player.frame) + count));
        this.#player.seek(this.#sections[index].from);
    }

    home() {
        this.#player.seek(0);
    }

    // Bars first..last (from 1), looped.
    loopBars(first, last) {
        const timeline = this.#player.timeline;
        if (timeline === null) return;
        const to = last < timeline.barFrames.length ? barFrame(timeline, last + 1) : timeline.lengthFrames;
        this.#lastLoop = { from: barFrame(timeline, first), to };
        this.#player.setLoop(this.#lastLoop);
    }

    // L: the loop off, or the section being heard looped.
    toggleLoop() {
        if (this.#player.loop !== null) {
            this.#player.setLoop(null);
            return;
        }
        const section = this.#sections[sectionIndexAt(this.#sections, this.#player.frame)];
        if (section) this.#player.setLoop({ from: section.from, to: section.to });
    }

    // The keys of `songtool play`; true when the key was the player's.
    handleKey(event) {
        if (event.ctrlKey || event.metaKey || event.altKey) return false;
        switch (event.key) {
            case ' ': this.togglePause(); break;
            case 'ArrowLeft': this.stepBars(-1); break;
            case 'ArrowRight': this.stepBars(1); break;
            case 'PageUp': this.stepSections(-1); break;
            case 'PageDown': this.stepSections(1); break;
            case 'Home': this.home(); break;
            case 'l': case 'L': this.toggleLoop(); break;
            default: return false;
        }
        event.preventDefault();
        return true;
    }
}
