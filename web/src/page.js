// What both pages share besides the player: messages to the listener and downloads.

// One clear message at the top of the page (a new one replaces the old).
export function showMessage(text, kind = 'error') {
    const box = document.getElementById('message');
    box.textContent = text;
    box.dataset.kind = kind;
    box.hidden = false;
}

export function clearMessage() {
    const box = document.getElementById('message');
    box.hidden = true;
    box.textContent = '';
}

export function downloadBlob(blob, name) {
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
