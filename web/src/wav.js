// The 44-byte header of a 16-bit stereo 44,100 Hz PCM WAV file, as the player writes it.
export const kWavHeaderBytes = 44;

export function writeWavHeader(bytes, frames) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, kWavHeaderBytes);
    const ascii = (offset, text) => {
        for (let i = 0; i < text.length; ++i) view.setUint8(offset + i, text.charCodeAt(i));
    };
    const dataBytes = frames * 4;
    ascii(0, 'RIFF');
    view.setUint32(4, dataBytes + 36, true);
    ascii(8, 'WAVE');
    ascii(12, 'fmt ');
    view.setUint32(16, 16, true);       // the format chunk's size
    view.setUint16(20, 1, true);        // PCM
    view.setUint16(22, 2, true);        // channels
    view.setUint32(24, 44100, true);    // frames per second
    view.setUint32(28, 44100 * 4, true);
    view.setUint16(32, 4, true);        // bytes per frame
    view.setUint16(34, 16, true);       // bits per sample
    ascii(36, 'data');
    view.setUint32(40, dataBytes, true);
}
