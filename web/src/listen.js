// The listening page: the full piece or the compo edit, played in the page.
import { Player } from './player.js';
import { PlayerView } from './player-view.js';
import { downloadBlob, showMessage } from './page.js';

const pieces = {
    full: { image: 'songs/full.img', facts: 'songs/full.json', file: 'tolvek_-_the_lantern_turns.wav' },
    compo: { image: 'songs/compo.img', facts: 'songs/compo.json', file: 'tolvek_-_the_lantern_turns_(compo_edit).wav' },
};

const player = new Player();
const view = new PlayerView(document.querySelector('[data-role="player"]'), player);
const choice = document.getElementById('piece');
const download = document.getElementById('download');
let loading = null;

async function fetchBytes(url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
    return new Uint8Array(await response.arrayBuffer());
}

async function load(name) {
    const piece = pieces[name];
    const [image, facts] = await Promise.all([fetchBytes(piece.image), fetch(piece.facts).then((r) => r.json())]);
    document.getElementById('title').textContent = facts.title + (name === 'compo' ? ' (compo edit)' : '');
    view.setSong(facts);
    await player.open(image, { ticksPerBar: facts.ticksPerBar, tpb: facts.tpb });
}

function choose(name) {
    loading = load(name).catch((error) => showMessage(`Cannot open the piece: ${error.message}`));
    return loading;
}

choice.addEventListener('change', () => choose(choice.value));
download.addEventListener('click', async () => {
    download.disabled = true;
    const label = download.textContent;
    download.textContent = 'Rendering…';
    try {
        downloadBlob(await player.wav(), pieces[choice.value].file);
    } catch (error) {
        showMessage(`The WAV could not be made: ${error.message}`);
    } finally {
        download.disabled = false;
        download.textContent = label;
    }
});
player.addEventListener('error', (event) => showMessage(event.detail));
document.addEventListener('keydown', (event) => {
    if (event.target.closest('select, input, textarea, button') && (event.key === ' ' || event.key === 'Enter')) return;
    if (event.target.closest('select') && event.key.startsWith('Arrow')) return;
    view.handleKey(event);
});

choice.value = new URLSearchParams(location.search).get('piece') === 'compo' ? 'compo' : 'full';
choose(choice.value);
// For tests and the curious.
window.lantern = { player, view, loaded: () => loading };
