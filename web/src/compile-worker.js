// The compiler Worker: songtool's source compiler (compiler.wasm), off the page's thread. The
// page may terminate it when a compile runs past its time limit, and starts another.
import { Compiler } from './compiler.mjs';

let compiler = null;

self.onmessage = ({ data }) => {
    try {
        switch (data.type) {
            case 'init':
                compiler = Compiler.instantiate(data.module);
                break;
            case 'files':
                compiler.setFiles(new Map(Object.entries(data.files)));
                break;
            case 'compile': {
                const started = performance.now();
                const result = compiler.compile(data.text, { fileName: data.fileName, arrangement: data.arrangement });
                result.milliseconds = performance.now() - started;
                const transfer = result.image ? [result.image.buffer] : [];
                self.postMessage({ type: 'result', id: data.id, result }, transfer);
                break;
            }
        }
    } catch (error) {
        self.postMessage({ type: 'result', id: data.id, result: { ok: false, line: 0, column: 0, message: String(error?.message ?? error),
            text: String(error?.message ?? error) } });
    }
};
