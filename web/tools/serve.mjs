// Serves build/web (or the folder given) on http://127.0.0.1:8000 (or PORT): a plain static
// server, as any static host would serve the app. No dependencies.
//   node web/tools/serve.mjs [FOLDER]
import { createReadStream, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const types = {
    '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
    '.json': 'application/json', '.wasm': 'application/wasm', '.img': 'application/octet-stream', '.wav': 'audio/wav',
    '.toml': 'text/plain; charset=utf-8', '.map': 'application/json', '.png': 'image/png', '.svg': 'image/svg+xml',
};

// `served`, when given, collects the files served (for measuring a page's transfer).
export function serve(folder, port = 0, host = '127.0.0.1', served = null) {
    const root = resolve(folder);
    const server = createServer((request, response) => {
        const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
        served?.push(path);
        let file = normalize(join(root, path));
        if (!file.startsWith(root)) {
            response.writeHead(403).end();
            return;
        }
        try {
            if (statSync(file).isDirectory()) file = join(file, 'index.html');
            const size = statSync(file).size;
            response.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream', 'Content-Length': size,
                'Cache-Control': 'no-cache' });
            createReadStream(file).pipe(response);
        } catch {
            response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
        }
    });
    return new Promise((done) => server.listen(port, host, () => done(server)));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    const root = process.argv[2] ?? fileURLToPath(new URL('../../build/web', import.meta.url));
    const server = await serve(root, Number(process.env.PORT ?? 8000));
    console.log(`serving ${root} on http://127.0.0.1:${server.address().port}/`);
}
