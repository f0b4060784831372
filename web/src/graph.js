// The machine graph as SVG: one column per step from the Master (the Master on the right, the
// machines that feed it further left), an edge for each connection labelled with its level.
const kNode = { width: 112, height: 26 };
const kGap = { x: 56, y: 8 };
const svgNs = 'http://www.w3.org/2000/svg';

function element(name, attributes, parent) {
    const node = document.createElementNS(svgNs, name);
    for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
    parent?.append(node);
    return node;
}

// Steps from each slot to the Master along the longest path (the Master is step 0).
function depths(song) {
    const depth = new Array(song.machines.length).fill(0);
    for (let round = 0; round < song.machines.length; ++round) {
        let changed = false;
        for (const c of song.connections) {
            if (depth[c.source] < depth[c.target] + 1) {
                depth[c.source] = depth[c.target] + 1;
                changed = true;
            }
        }
        if (!changed) break;
    }
    return depth;
}

export function drawGraph(container, song, muted = new Set()) {
    const depth = depths(song);
    const deepest = Math.max(...depth);
    const columns = Array.from({ length: deepest + 1 }, () => []);
    song.machines.forEach((machine, slot) => columns[depth[slot]].push(slot));
    const tallest = Math.max(...columns.map((column) => column.length));
    const width = (deepest + 1) * (kNode.width + kGap.x);
    const height = tallest * (kNode.height + kGap.y) + kGap.y;
    const place = new Map();
    columns.forEach((column, step) => {
        const x = (deepest - step) * (kNode.width + kGap.x) + kGap.x / 2;
        const top = (height - column.length * (kNode.height + kGap.y)) / 2;
        column.forEach((slot, row) => place.set(slot, { x, y: top + row * (kNode.height + kGap.y) + kGap.y / 2 }));
    });
    const svg = element('svg', { viewBox: `0 0 ${width} ${height}`, width, height, role: 'img',
        'aria-label': `Machine graph: ${song.machines.length} machines, ${song.connections.length} connections` });
    const edges = element('g', { class: 'edges' }, svg);
    for (const c of song.connections) {
        const from = place.get(c.source);
        const to = place.get(c.target);
        const x1 = from.x + kNode.width;
        const y1 = from.y + kNode.height / 2;
        const x2 = to.x;
        const y2 = to.y + kNode.height / 2;
        const bend = Math.max(24, (x2 - x1) / 2);
        const path = element('path', { d: `M${x1},${y1} C${x1 + bend},${y1} ${x2 - bend},${y2} ${x2},${y2}`,
            class: c.amount === 0 ? 'edge silent' : 'edge', 'stroke-width': 0.6 + 2 * (c.amount / 255) }, edges);
        element('title', {}, path).textContent = `${song.machines[c.source].name} → ${song.machines[c.target].name}: ${c.amount}`;
    }
    const nodes = element('g', { class: 'nodes' }, svg);
    song.machines.forEach((machine, slot) => {
        const { x, y } = place.get(slot);
        const kind = slot === 0 ? 'master' : machine.playsNotes ? 'instrument' : 'effect';
        const group = element('g', { class: `node ${kind}${muted.has(slot) ? ' muted' : ''}`, transform: `translate(${x},${y})` }, nodes);
        element('rect', { width: kNode.width, height: kNode.height, rx: 5 }, group);
        const label = element('text', { x: 8, y: kNode.height / 2 + 4 }, group);
        label.textContent = machine.name;
        element('title', {}, group).textContent = `${machine.name} (slot ${slot}, ${machine.kind})`;
    });
    container.replaceChildren(svg);
}
