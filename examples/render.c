/* Renders a song image file into a WAV file through the library: the 44-byte header of a 16-bit
 * stereo 44,100 Hz PCM file, then the frames, as the players' render writes them.
 *
 *   render SONG.img OUT.wav
 *
 * Build: cc render.c $(pkg-config --cflags --libs lantern) -o render */
#include <lantern/lantern.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "read_file.h"

enum { BLOCK_FRAMES = 4096 };

static void put_u32(unsigned char *at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

static void put_u16(unsigned char *at, uint16_t value) {
    at[0] = (unsigned char)value;
    at[1] = (unsigned char)(value >> 8);
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s SONG.img OUT.wav\n", argv[0]);
        return 2;
    }
    size_t size = 0;
    unsigned char *image = read_file(argv[1], &size);
    if (image == NULL) {
        fprintf(stderr, "%s: cannot read the file\n", argv[1]);
        return 1;
    }
    lantern_error error;
    lantern_song *song = lantern_open(image, size, &error);
    free(image); /* the library keeps its own copy */
    if (song == NULL) {
        fprintf(stderr, "%s: %s\n", argv[1], error.message);
        return 1;
    }
    const int64_t frames = lantern_length_frames(song);
    if (frames * 4 > (int64_t)UINT32_MAX - 36) {
        fprintf(stderr, "%s: too long for a WAV file\n", argv[1]);
        lantern_close(song);
        return 1;
    }
    const uint32_t data_bytes = (uint32_t)frames * 4;
    unsigned char header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    put_u32(header + 4, data_bytes + 36);
    put_u32(header + 16, 16);                      /* format chunk size */
    put_u16(header + 20, 1);                       /* PCM */
    put_u16(header + 22, 2);                       /* channels */
    put_u32(header + 24, LANTERN_FRAME_RATE);      /* frames per second */
    put_u32(header + 28, LANTERN_FRAME_RATE * 4);  /* bytes per second */
    put_u16(header + 32, 4);                       /* bytes per frame */
    put_u16(header + 34, 16);                      /* bits per sample */
    header[36] = 'd', header[37] = 'a', header[38] = 't', header[39] = 'a';
    put_u32(header + 40, data_bytes);

    FILE *out = fopen(argv[2], "wb");
    if (out == NULL) {
        fprintf(stderr, "%s: cannot create the file\n", argv[2]);
        lantern_close(song);
        return 1;
    }
    int ok = fwrite(header, 1, sizeof header, out) == sizeof header;
    static int16_t block[2 * BLOCK_FRAMES];
    int32_t n;
    while (ok && (n = lantern_render(song, block, BLOCK_FRAMES)) > 0) {
        /* The samples are host order; WAV is little-endian, as the machines this builds for. */
        ok = fwrite(block, 4, (size_t)n, out) == (size_t)n;
    }
    if (ok && n < 0) {
        fprintf(stderr, "%s: %s\n", argv[1], lantern_last_error(song));
        ok = 0;
    }
    if (fclose(out) != 0) ok = 0;
    if (!ok) fprintf(stderr, "%s: the render failed\n", argv[2]);
    lantern_close(song);
    return ok ? 0 : 1;
}
