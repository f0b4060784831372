// Which machine slots to mute for a set of muted and soloed machines, by songtool's stem rule:
// a soloed machine is heard with everything it sends on to; a soloed effect also with all that
// feeds it; every other slot but the Master is muted.
export function mutedSlots(song, mutes, solos) {
    const muted = new Set(mutes);
    if (solos.length > 0) {
        const heard = new Set();
        const mark = (slot, downstream, marked) => {
            const pending = [slot];
            while (pending.length > 0) {
                const at = pending.pop();
                if (marked.has(at)) continue;
                marked.add(at);
                for (const c of song.connections) {
                    if (downstream && c.source === at) pending.push(c.target);
                    if (!downstream && c.target === at) pending.push(c.source);
                }
            }
        };
        for (const slot of solos) {
            const chain = new Set();
            mark(slot, true, chain);
            if (!song.machines[slot].playsNotes) {
                chain.delete(slot);
                mark(slot, false, chain);
            }
            for (const s of chain) heard.add(s);
        }
        for (let slot = 1; slot < song.machines.length; ++slot) if (!heard.has(slot)) muted.add(slot);
    }
    return [...muted].sort((a, b) => a - b);
}
