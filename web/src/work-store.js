// The studio's work in the browser's storage (IndexedDB), across reloads: the current text, the
// last text that compiled, and the files opened with a source. The current text is also kept
// in localStorage at once, so that a reload right after typing loses nothing.
const kDatabase = 'lantern-studio';
const kStore = 'work';
const kQuickKey = 'lantern-studio-current';
const kQuickLimit = 1_000_000;   // characters; larger texts rely on IndexedDB alone

function openDatabase() {
    return new Promise((resolve, reject) => {
        const request = indexedDB.open(kDatabase, 1);
        request.onupgradeneeded = () => request.result.createObjectStore(kStore);
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
    });
}

export class WorkStore {
    #database = openDatabase().catch(() => null);

    async #run(mode, action) {
        const database = await this.#database;
        if (database === null) return undefined;
        return new Promise((resolve, reject) => {
            const transaction = database.transaction(kStore, mode);
            const request = action(transaction.objectStore(kStore));
            transaction.oncomplete = () => resolve(request?.result);
            transaction.onerror = () => reject(transaction.error);
        });
    }

    get(key) {
        return this.#run('readonly', (store) => store.get(key));
    }

    put(key, value) {
        return this.#run('readwrite', (store) => store.put(value, key));
    }

    // The current work: { text, fileName, arrangement, savedAt }.
    saveCurrent(work) {
        try {
            if (work.text.length <= kQuickLimit) localStorage.setItem(kQuickKey, JSON.stringify(work));
            else localStorage.removeItem(kQuickKey);
        } catch {
            // Full or unavailable: IndexedDB keeps it.
        }
        return this.put('current', work);
    }

    // The newer of the two copies of the current work.
    async loadCurrent() {
        let quick = null;
        try {
            quick = JSON.parse(localStorage.getItem(kQuickKey) ?? 'null');
        } catch {
            quick = null;
        }
        const stored = await this.get('current').catch(() => undefined);
        if (quick && (!stored || quick.savedAt >= stored.savedAt)) return quick;
        return stored ?? null;
    }
}
