// Files given to the studio, by a dialog or a drop: told apart by name and by their bytes, so
// that a binary file dropped as a source is refused with a clear message and the text in the
// editor stays.
const kMaxSourceBytes = 16 * 1024 * 1024;   // the compiler refuses past 4 MiB with its own message

export function classifyFiles(files) {
    const sorted = { sources: [], samples: [], images: [], others: [] };
    for (const file of files) {
        const name = file.name.toLowerCase();
        if (name.endsWith('.wav')) sorted.samples.push(file);
        else if (name.endsWith('.img')) sorted.images.push(file);
        else if (name.endsWith('.toml') || name.endsWith('.txt') || file.type.startsWith('text/')) sorted.sources.push(file);
        else sorted.others.push(file);
    }
    // A lone file of another kind is tried as a source (and refused there if it is binary).
    if (sorted.sources.length === 0 && sorted.samples.length === 0 && sorted.images.length === 0 && sorted.others.length === 1) {
        sorted.sources.push(sorted.others.pop());
    }
    return sorted;
}

// { text } or { error }: a source must be UTF-8 text without NUL bytes.
export async function readSource(file) {
    if (file.size > kMaxSourceBytes) return { error: `${file.name}: ${(file.size / 1048576).toFixed(1)} MB is too large for a song source` };
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (bytes.includes(0)) return { error: `${file.name}: not a song source: it holds binary data (your text in the editor is unchanged)` };
    try {
        return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes) };
    } catch {
        return { error: `${file.name}: not a song source: it is not UTF-8 text (your text in the editor is unchanged)` };
    }
}
