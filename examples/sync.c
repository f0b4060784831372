/* Prints the bars and beats of a song at the frame where each is heard, as a demo that syncs
 * pictures to the music would find them: an audio callback renders blocks of 1,024 frames, and
 * where a tick starts inside a block it asks the library for the position there.
 *
 *   sync SONG.img [SECONDS]
 *
 * prints one line per beat, "frame 19312  0:00.438  bar 1 beat 2", for the first SECONDS of
 * the song (all of it by default). */
#include <lantern/lantern.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "read_file.h"

enum { CALLBACK_FRAMES = 1024 };

/* What a demo's audio callback does: fill `frames` frames, noting each beat that starts in
 * them. The block is rendered up to each tick start, where the position says the bar and beat. */
static int32_t audio_callback(lantern_song *song, int16_t *out, int32_t frames, int32_t *last_bar, int32_t *last_beat) {
    int32_t done = 0;
    while (done < frames) {
        lantern_position at;
        lantern_get_position(song, &at);
        if (lantern_tick_frame(song, at.tick) == at.frame && (at.bar != *last_bar || at.beat != *last_beat) &&
            at.tick < lantern_tick_count(song)) {
            const int minutes = (int)(at.seconds / 60);
            printf("frame %lld  %d:%06.3f  bar %d beat %d\n", (long long)at.frame, minutes, at.seconds - 60.0 * minutes,
                   (int)at.bar, (int)at.beat);
            *last_bar = at.bar;
            *last_beat = at.beat;
        }
        /* Up to the next tick start at most, so that no beat is passed unseen. */
        int64_t to_next_tick = frames - done;
        if (at.tick < lantern_tick_count(song)) to_next_tick = lantern_tick_frame(song, at.tick + 1) - at.frame;
        const int32_t ask = (int32_t)(to_next_tick < frames - done ? to_next_tick : frames - done);
        const int32_t n = lantern_render(song, out + 2 * done, ask);
        if (n <= 0) return n < 0 ? n : done;
        done += n;
    }
    return done;
}

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: %s SONG.img [SECONDS]\n", argv[0]);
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
    free(image);
    if (song == NULL) {
        fprintf(stderr, "%s: %s\n", argv[1], error.message);
        return 1;
    }
    int64_t until = lantern_length_frames(song);
    if (argc == 3) {
        const int64_t asked = (int64_t)(atof(argv[2]) * LANTERN_FRAME_RATE);
        if (asked < until) until = asked;
    }
    static int16_t block[2 * CALLBACK_FRAMES];
    int32_t last_bar = 0, last_beat = 0;
    int status = 0;
    for (int64_t heard = 0; heard < until;) {
        const int32_t n = audio_callback(song, block, CALLBACK_FRAMES, &last_bar, &last_beat);
        if (n < 0) {
            fprintf(stderr, "%s: %s\n", argv[1], lantern_last_error(song));
            status = 1;
            break;
        }
        if (n == 0) break;
        heard += n; /* here a demo would hand the block to the sound device */
    }
    lantern_close(song);
    return status;
}
