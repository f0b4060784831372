// The studio: the song source in an editor beside the player. Every change is compiled off the
// page's thread and, when it compiles, heard from the first bar it changes; an error is shown
// at its place while the last good version plays on. The work is kept in the browser.
import { CompileClient } from './compile-client.js';
import { SourceEditor } from './editor.js';
import { drawGraph } from './graph.js';
import { classifyFiles, readSource } from './open-files.js';
import { clearMessage, downloadBlob, showMessage } from './page.js';
import { Parts } from './parts.js';
import { Player } from './player.js';
import { PlayerView } from './player-view.js';
import { clockText } from './song-time.js';
import { WorkStore } from './work-store.js';

const $ = (id) => document.getElementById(id);
const store = new WorkStore();
const player = new Player();
const view = new PlayerView(document.querySelector('[data-role="player"]'), player);
let song = null;           // the last good compile: the facts, its image, its text
let opened = false;        // the player has a song
let work = { text: '', fileName: 'lantern.toml', arrangement: 'full', savedAt: 0 };
let files = {};            // sample files by name: ArrayBuffer
let saveTimer = 0;

const parts = new Parts($('parts'), (slots) => {
    player.setMutes(slots);
    if (song !== null) drawGraph($('graph'), song.facts, new Set(slots));
});

const compiler = new CompileClient(onCompiled);

function setStatus(text, kind) {
    const status = $('status');
    status.textContent = text;
    status.dataset.kind = kind;
}

function saveSoon() {
    clearTimeout(saveTimer);
    saveTimer = setTimeout(saveNow, 200);
}

function saveNow() {
    clearTimeout(saveTimer);
    work.savedAt = Date.now();
    store.saveCurrent({ ...work }).catch((error) => showMessage(`Your work could not be stored in the browser: ${error.message}`));
}

function compile(now = false) {
    compiler.request({ text: work.text, fileName: work.fileName, arrangement: work.arrangement }, { now });
    // The first pass makes way for the compile and the edit's update (on a machine of few cores).
    if (opened) player.holdPass(1000);
}

const editor = new SourceEditor($('editor'), {
    text: '',
    onChange(text) {
        work.text = text;
        saveSoon();
        compile();
    },
    onLeave: () => document.querySelector('[data-role="timeline"]').focus(),
});

// "file:line:column: message" → { line, column, message }.
function parseProblem(text) {
    const match = /^(.*?):(\d+):(\d+): (.*)$/.exec(text);
    return match ? { line: Number(match[2]), column: Number(match[3]), message: match[4] } : { line: 0, column: 0, message: text };
}

function showWarnings(warnings) {
    const list = $('warnings');
    $('warnings-count').textContent = warnings.length === 0 ? '' : String(warnings.length);
    if (warnings.length === 0) {
        const item = document.createElement('li');
        item.className = 'none';
        item.textContent = 'No warnings.';
        list.replaceChildren(item);
        return;
    }
    list.replaceChildren(...warnings.map((warning) => {
        const problem = parseProblem(warning);
        const item = document.createElement('li');
        const link = document.createElement('button');
        link.type = 'button';
        link.className = 'link';
        link.textContent = problem.line > 0 ? `${problem.line}:${problem.column}` : 'file';
        link.addEventListener('click', () => editor.goTo(problem.line, problem.column));
        const text = document.createElement('span');
        text.textContent = problem.message;
        item.append(link, text);
        return item;
    }));
}

function setArrangements(names, chosen) {
    const select = $('arrangement');
    const current = [...select.options].map((o) => o.value).join('\n');
    if (current !== names.join('\n')) {
        select.replaceChildren(...names.map((name) => new Option(name, name)));
    }
    select.value = chosen;
    select.disabled = names.length <= 1;
}

async function onCompiled(result, request) {
    if (request.text !== work.text || request.arrangement !== work.arrangement) return;  // a newer text is on its way
    if (!result.ok) {
        // A source opened with several arrangements and none chosen: the first one.
        const choice = /choose one with --arrangement \(([^,)]+)/.exec(result.message);
        if (request.arrangement === '' && choice && result.line === 0) {
            work.arrangement = choice[1];
            compile(true);
            return;
        }
        const where = result.line > 0 ? `${result.line}:${result.column}` : result.file || 'source';
        editor.showProblems([{ line: result.line, column: result.column, message: result.message, severity: 'error' }]);
        setStatus(`${where}: ${result.message}${song ? ' — the last good version plays on' : ''}`, 'error');
        return;
    }
    const warnings = result.warnings.map(parseProblem);
    editor.showProblems(warnings.map((w) => ({ ...w, severity: 'warning' })));
    showWarnings(result.warnings);
    setArrangements(result.arrangements, result.arrangement);
    const image = result.image;
    delete result.image;
    song = { facts: result, image, text: request.text };
    const timing = { ticksPerBar: result.ticksPerBar, tpb: result.tpb };
    // The engine first, the page's drawing after.
    if (opened) player.update(image, timing, request.requestedAt);
    view.setSong(result);
    parts.setSong(result);
    drawGraph($('graph'), result, new Set(parts.muted));
    $('title').textContent = result.title || work.fileName;
    setStatus(`Compiled in ${Math.round(result.milliseconds)} ms · ${clockText(result.frames)} · ${Math.ceil(result.tickCount / result.ticksPerBar)} bars · ` +
        `${result.machines.length - 1} machines · ${result.warnings.length} warning${result.warnings.length === 1 ? '' : 's'}`, 'ok');
    store.put('compiled', { text: request.text, fileName: work.fileName, arrangement: work.arrangement, savedAt: Date.now() }).catch(() => {});
    if (!opened) {
        opened = true;
        await player.open(image, timing).catch((error) => showMessage(`The song could not be played: ${error.message}`));
    }
}

async function fetchBytes(url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
    return response.arrayBuffer();
}

// The piece as served with the app: songs/source/lantern.toml and its samples.
async function loadDefault() {
    const list = await (await fetch('songs/source/files.json')).json();
    const loaded = {};
    await Promise.all(list.files.map(async (name) => { loaded[name] = await fetchBytes(`songs/source/${name}`); }));
    const text = new TextDecoder().decode(await fetchBytes(`songs/source/${list.source}`));
    return { text, fileName: list.source, arrangement: list.arrangement, files: loaded };
}

function useFiles(newFiles) {
    files = newFiles;
    compiler.setFiles(files);
}

// Files opened by the dialog or dropped: a source (with its samples), samples alone, or an image.
async function openFiles(list) {
    const { sources, samples, images, others } = classifyFiles(list);
    clearMessage();
    if (others.length > 0 && sources.length === 0 && images.length === 0 && samples.length === 0) {
        showMessage(`${others[0].name}: not a song source (.toml), a sample (.wav) or a song image (.img)`);
        return;
    }
    const sampleBytes = Object.fromEntries(await Promise.all(samples.map(async (file) => [file.name, await file.arrayBuffer()])));
    if (sources.length > 0) {
        const file = sources[0];
        const read = await readSource(file);
        if (read.error) {
            showMessage(read.error);
            return;
        }
        saveNow();
        // The arrangement played so far, if the new source has one of that name; else the compile picks.
        const arrangement = read.text.includes(`[arrangement.${work.arrangement}]`) ? work.arrangement : '';
        work = { text: read.text, fileName: file.name, arrangement, savedAt: Date.now() };
        useFiles(Object.keys(sampleBytes).length > 0 ? sampleBytes : files);
        store.put('files', files).catch(() => {});
        editor.setText(read.text);
        compile(true);
        return;
    }
    if (samples.length > 0) {
        useFiles({ ...files, ...sampleBytes });
        store.put('files', files).catch(() => {});
        showMessage(`Added ${samples.map((f) => f.name).join(', ')}`, 'info');
        compile(true);
    }
    if (images.length > 0) {
        const file = images[0];
        const bytes = new Uint8Array(await file.arrayBuffer());
        // An image has no sections or names: bars of four beats at its starting tempo.
        const timing = { ticksPerBar: 4 * Math.max(1, bytes[5] ?? 4), tpb: Math.max(1, bytes[5] ?? 4) };
        try {
            await player.open(bytes, timing);
        } catch (error) {
            showMessage(`${file.name}: not a valid song image: ${error.message}`);
            return;
        }
        opened = true;
        view.setSong({ title: file.name, sections: [], ticksPerBar: timing.ticksPerBar, beatsPerBar: 4 });
        showMessage(`Playing the song image ${file.name}; the editor keeps your text (a change to it plays the source again).`, 'info');
    }
}

function setUpControls() {
    $('arrangement').addEventListener('change', (event) => {
        work.arrangement = event.target.value;
        saveNow();
        compile(true);
    });
    $('open').addEventListener('click', () => $('file').click());
    $('file').addEventListener('change', (event) => {
        openFiles([...event.target.files]);
        event.target.value = '';
    });
    for (const name of ['dragover', 'dragenter']) {
        document.addEventListener(name, (event) => {
            event.preventDefault();
            document.body.classList.add('dropping');
        });
    }
    document.addEventListener('dragleave', (event) => {
        if (event.relatedTarget === null) document.body.classList.remove('dropping');
    });
    document.addEventListener('drop', (event) => {
        event.preventDefault();
        document.body.classList.remove('dropping');
        openFiles([...event.dataTransfer.files]);
    });
    $('save-source').addEventListener('click', () => downloadBlob(new Blob([work.text], { type: 'text/plain' }), work.fileName || 'song.toml'));
    $('save-image').addEventListener('click', () => {
        if (song === null) return showMessage('Nothing has compiled yet: there is no image to download.');
        const base = (work.fileName || 'song').replace(/\.toml$/, '');
        downloadBlob(new Blob([song.image], { type: 'application/octet-stream' }), `${base}-${song.facts.arrangement}.img`);
    });
    $('save-wav').addEventListener('click', async (event) => {
        const button = event.currentTarget;
        button.disabled = true;
        try {
            const base = (work.fileName || 'song').replace(/\.toml$/, '');
            downloadBlob(await player.wav(), `${base}-${song?.facts.arrangement ?? 'song'}.wav`);
        } catch (error) {
            showMessage(`The WAV could not be made: ${error.message}`);
        } finally {
            button.disabled = false;
        }
    });
    for (const tab of document.querySelectorAll('[role="tab"]')) {
        tab.addEventListener('click', () => selectTab(tab));
        tab.addEventListener('keydown', (event) => {
            const tabs = [...document.querySelectorAll('[role="tab"]')];
            const index = tabs.indexOf(tab);
            if (event.key === 'ArrowRight' || event.key === 'ArrowLeft') {
                const next = tabs[(index + (event.key === 'ArrowRight' ? 1 : tabs.length - 1)) % tabs.length];
                selectTab(next);
                next.focus();
                event.preventDefault();
                event.stopPropagation();
            }
        });
    }
    document.addEventListener('keydown', (event) => {
        if (event.target.closest('.cm-editor, select, input, textarea')) return;
        if (event.target.closest('button, [role="tab"]') && (event.key === ' ' || event.key === 'Enter')) return;
        view.handleKey(event);
    });
    window.addEventListener('pagehide', saveNow);
    document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'hidden') saveNow(); });
    player.addEventListener('error', (event) => showMessage(event.detail));
}

function selectTab(tab) {
    for (const other of document.querySelectorAll('[role="tab"]')) {
        const selected = other === tab;
        other.setAttribute('aria-selected', String(selected));
        other.tabIndex = selected ? 0 : -1;
        $(other.getAttribute('aria-controls')).hidden = !selected;
    }
}

async function start() {
    setUpControls();
    setStatus('Loading…', 'busy');
    const [stored, storedFiles] = await Promise.all([store.loadCurrent(), store.get('files').catch(() => undefined)]);
    let initial;
    if (stored && typeof stored.text === 'string') {
        initial = stored;
        if (storedFiles && Object.keys(storedFiles).length > 0) useFiles(storedFiles);
        else useFiles((await loadDefault()).files);
    } else {
        const piece = await loadDefault();
        useFiles(piece.files);
        initial = { text: piece.text, fileName: piece.fileName, arrangement: piece.arrangement, savedAt: 0 };
    }
    work = { ...initial };
    editor.setText(work.text);
    compile(true);
}

const started = start().catch((error) => showMessage(`The studio could not start: ${error.message}`));
// For tests and the curious.
window.lantern = { player, view, editor, compiler, store, parts, started, get song() { return song; } };
