// Song time for the pages: frames to bars, beats, sections and clock text, from the bar and
// beat start frames that the engine Worker sends with each song.
export const FRAME_RATE = 44100;

// The index of the last start at or before `frame` in a sorted list of starts (0 when before all).
export function indexAt(starts, frame) {
    let low = 0;
    let high = starts.length - 1;
    while (low < high) {
        const middle = (low + high + 1) >> 1;
        if (starts[middle] <= frame) low = middle;
        else high = middle - 1;
    }
    return Math.max(0, low);
}

// { bar, beat }, both from 1, of a frame.
export function barBeat(timeline, beatsPerBar, frame) {
    const beat = indexAt(timeline.beatFrames, frame);
    return { bar: Math.floor(beat / beatsPerBar) + 1, beat: (beat % beatsPerBar) + 1 };
}

export function barAt(timeline, frame) {
    return indexAt(timeline.barFrames, frame) + 1;
}

// The frame where bar `bar` (from 1) starts, within the song.
export function barFrame(timeline, bar) {
    const index = Math.max(0, Math.min(timeline.barFrames.length - 1, bar - 1));
    return timeline.barFrames[index];
}

// Sections as frames: [{ name, from, to, firstBar }].
export function sectionFrames(sections, timeline, ticksPerBar) {
    const frameOfTick = (tick) => {
        const bar = Math.floor(tick / ticksPerBar);
        if (bar >= timeline.barFrames.length) return timeline.lengthFrames;
        const next = bar + 1 < timeline.barFrames.length ? timeline.barFrames[bar + 1] : timeline.lengthFrames;
        // Sections start on bars; a start inside a bar is placed in proportion.
        return Math.round(timeline.barFrames[bar] + (next - timeline.barFrames[bar]) * ((tick % ticksPerBar) / ticksPerBar));
    };
    return sections.map((section) => ({
        name: section.name,
        from: frameOfTick(section.startTick),
        to: frameOfTick(section.startTick + section.ticks),
        firstBar: Math.floor(section.startTick / ticksPerBar) + 1,
    }));
}

export function sectionIndexAt(sections, frame) {
    let index = 0;
    for (let k = 0; k < sections.length; ++k) if (sections[k].from <= frame) index = k;
    return index;
}

// "m:ss.t"
export function clockText(frame) {
    const tenths = Math.floor(frame / (FRAME_RATE / 10));
    const minutes = Math.floor(tenths / 600);
    const seconds = Math.floor(tenths / 10) % 60;
    return `${minutes}:${String(seconds).padStart(2, '0')}.${tenths % 10}`;
}
