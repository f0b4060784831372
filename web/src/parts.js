// The song's parts: every machine by name, with mute and solo buttons. The buttons name the
// machines; the sends muted follow songtool's stem rule (solo.js).
import { mutedSlots } from './solo.js';

export class Parts {
    #list;
    #song = null;
    #mutes = new Set();   // by machine name, so that they survive edits
    #solos = new Set();
    #onChange;

    constructor(list, onChange) {
        this.#list = list;
        this.#onChange = onChange;
    }

    setSong(song) {
        const names = new Set(song.machines.map((m) => m.name));
        for (const set of [this.#mutes, this.#solos]) for (const name of set) if (!names.has(name)) set.delete(name);
        this.#song = song;
        this.#draw();
        this.#onChange(this.muted);
    }

    // The slots whose sends are muted now.
    get muted() {
        if (this.#song === null) return [];
        const slotOf = (name) => this.#song.machines.findIndex((m) => m.name === name);
        return mutedSlots(this.#song, [...this.#mutes].map(slotOf), [...this.#solos].map(slotOf));
    }

    toggle(kind, name) {
        const set = kind === 'mute' ? this.#mutes : this.#solos;
        if (set.has(name)) set.delete(name);
        else set.add(name);
        this.#draw();
        this.#onChange(this.muted);
    }

    #draw() {
        const muted = new Set(this.muted);
        const rows = this.#song.machines.slice(1).map((machine) => {
            const row = document.createElement('li');
            row.className = muted.has(machine.slot) ? 'silent' : '';
            const name = document.createElement('span');
            name.className = 'name';
            name.textContent = machine.name;
            name.title = machine.name;  // cut short in a narrow window
            const kind = document.createElement('span');
            kind.className = 'kind';
            kind.textContent = machine.kind.replace(/^qrb_/, '');
            const buttons = ['mute', 'solo'].map((what) => {
                const button = document.createElement('button');
                button.type = 'button';
                button.className = what;
                button.textContent = what === 'mute' ? 'M' : 'S';
                const on = (what === 'mute' ? this.#mutes : this.#solos).has(machine.name);
                button.setAttribute('aria-pressed', String(on));
                button.setAttribute('aria-label', `${what} ${machine.name}`);
                button.dataset.machine = machine.name;
                button.addEventListener('click', () => this.toggle(what, machine.name));
                return button;
            });
            row.append(name, kind, ...buttons);
            return row;
        });
        this.#list.replaceChildren(...rows);
    }
}
