// Build step: the facts the listening page shows beside each song image (title, sections,
// bars, machines), from the song source compiled by the compiler module, which must give the
// native build's images byte for byte; and the list of the source's files for the studio.
//   node tools/song-facts.mjs BUILD_DIR OUT_DIR
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [build, out] = process.argv.slice(2);
const { Compiler } = await import(join(process.cwd(), build, 'wasm', 'compiler.mjs'));
const compiler = await Compiler.load();
const sourceDir = join(out, 'songs', 'source');
const samples = readdirSync(join(sourceDir, 'samples')).filter((name) => name.endsWith('.wav')).sort();
const files = Object.fromEntries(samples.map((name) => [`samples/${name}`, readFileSync(join(sourceDir, 'samples', name))]));
compiler.setFiles(files);
const text = readFileSync(join(sourceDir, 'lantern.toml'), 'utf8');
for (const arrangement of ['full', 'compo']) {
    const result = compiler.compile(text, { fileName: 'lantern.toml', arrangement });
    if (!result.ok) throw new Error(`songs/lantern.toml: ${result.text}`);
    const native = readFileSync(join(build, 'songs', `${arrangement}.img`));
    if (Buffer.compare(Buffer.from(result.image), native) !== 0) {
        throw new Error(`the compiler module's ${arrangement} image differs from the native build's`);
    }
    delete result.image;
    writeFileSync(join(out, 'songs', `${arrangement}.json`), JSON.stringify(result));
}
writeFileSync(join(sourceDir, 'files.json'), JSON.stringify({ source: 'lantern.toml', arrangement: 'full', files: Object.keys(files) }));
