/* lantern: the engine of "The Lantern Turns" as a library. It opens a song image from memory and
 * renders it as 16-bit stereo frames at 44,100 Hz, exactly as the players' offline render does,
 * seeks to any frame exactly, reports the play position in bars and beats, and mutes machines.
 *
 * The library never prints, never starts a thread unless its owner asks for one (see
 * lantern_options.threads), and never crashes on bad input: every function checks its
 * arguments and answers a negative LANTERN_ERROR_* code, with a message that
 * lantern_last_error gives.
 *
 * Threads: one handle is used by one thread at a time; different handles are independent and
 * may be used on different threads at once.
 *
 * Memory: a handle keeps, besides the song, two things for fast and exact seeks, both filled as
 * the song is rendered or passed (lantern_prepare):
 *   - checkpoints: the engine's whole playing state at every bar start, within
 *     lantern_options.checkpoint_budget_bytes (512 MiB by default; where the states do not fit,
 *     every other checkpoint is let go and they are kept every two bars, and so on). The full
 *     piece takes about 2.3 MB a bar, 0.4 GB for its 177 bars.
 *   - the audio passed so far, when lantern_options.keep_audio is on (the default): 4 bytes a
 *     frame, 54 MB for the full piece's 5 minutes 8 seconds.
 *
 * Compiles as C11 and as C++. */
#ifndef LANTERN_LANTERN_H
#define LANTERN_LANTERN_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(LANTERN_BUILDING)
#define LANTERN_API __declspec(dllexport)
#elif defined(__GNUC__)
#define LANTERN_API __attribute__((visibility("default")))
#else
#define LANTERN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define LANTERN_VERSION_MAJOR 1
#define LANTERN_VERSION_MINOR 0
#define LANTERN_VERSION_PATCH 0

/* Frames per second of everything the library renders. */
#define LANTERN_FRAME_RATE 44100

/* The default of lantern_options.checkpoint_budget_bytes: 512 MiB. */
#define LANTERN_DEFAULT_CHECKPOINT_BUDGET ((int64_t)512 * 1024 * 1024)

/* Return codes: 0 for success, negative for errors. */
enum {
    LANTERN_OK = 0,
    LANTERN_ERROR_ARGUMENT = -1,    /* a NULL handle or pointer, a negative count, a bad option */
    LANTERN_ERROR_IMAGE = -2,       /* the song image failed validation */
    LANTERN_ERROR_RANGE = -3,       /* a frame, tick or slot outside the song */
    LANTERN_ERROR_MEMORY = -4,      /* memory (or a thread) could not be had; the handle stays usable */
    LANTERN_ERROR_UNSUPPORTED = -5  /* something this build cannot do (two threads in WebAssembly) */
};

/* A song opened for rendering. Opaque. */
typedef struct lantern_song lantern_song;

/* Why lantern_open or lantern_update failed: a negative code and one line of text. */
typedef struct lantern_error {
    int code;
    char message[256];
} lantern_error;

/* Where the next frame that lantern_render writes stands in the song. */
typedef struct lantern_position {
    int64_t frame;   /* frames from the start of the song */
    int32_t tick;    /* the tick that holds that frame, from 0 (tick_count at the end) */
    int32_t bar;     /* the bar of that tick, from 1, as songtool info numbers them */
    int32_t beat;    /* the beat in the bar, from 1 */
    double seconds;  /* frame / 44,100 */
    int32_t bpm;     /* the tempo in force at that tick */
    int32_t tpb;     /* ticks per beat in force at that tick */
} lantern_position;

/* How a handle works. Fill with lantern_options_init, then change what you need. */
typedef struct lantern_options {
    /* 1: everything renders on the caller's thread (the default). 2: rendering starts a second
     * thread, owned by the handle, that renders the instruments of the next tick while the
     * caller's thread mixes this one (the same samples, about 1.7 times as fast). */
    int32_t threads;
    /* At most this many bytes of checkpoints (see Memory above); 0 keeps only the start. */
    int64_t checkpoint_budget_bytes;
    /* 1: keep the audio passed so far, so that a seek into it costs nothing and rendering it
     * again is a copy (the default). 0: keep none; a seek then restores the newest checkpoint
     * before the frame and renders on from there (at most a bar, with a checkpoint every bar). */
    int32_t keep_audio;
} lantern_options;

/* The library's version, "1.0.0". */
LANTERN_API const char *lantern_version(void);

/* Sets the defaults: threads 1, checkpoint_budget_bytes LANTERN_DEFAULT_CHECKPOINT_BUDGET,
 * keep_audio 1. Does nothing when options is NULL. */
LANTERN_API void lantern_options_init(lantern_options *options);

/* Opens a song image of `size` bytes (NULL is taken for an empty image when size is 0). The
 * bytes are copied: the caller may free them at once.
 * Returns the handle, positioned at frame 0, or NULL: then `error`, when not NULL, holds a
 * negative code and the same one-line message that `songtool check` gives for the image
 * ("byte 11: ..."). lantern_open takes the default options, as lantern_open_ex does for NULL
 * options. */
LANTERN_API lantern_song *lantern_open(const void *image, size_t size, lantern_error *error);
LANTERN_API lantern_song *lantern_open_ex(const void *image, size_t size, const lantern_options *options,
                                          lantern_error *error);

/* Frees the handle and everything it keeps, and stops its thread if it has one. NULL is
 * ignored. */
LANTERN_API void lantern_close(lantern_song *song);

/* The message of the last call on this handle that failed ("" when none has); for NULL, a
 * message saying that the handle is NULL. Valid until the next call on the handle. */
LANTERN_API const char *lantern_last_error(const lantern_song *song);

/* The song's length in frames: the sum of its ticks' lengths. Negative on a NULL handle. */
LANTERN_API int64_t lantern_length_frames(const lantern_song *song);

/* The song's length in ticks. Negative on a NULL handle. */
LANTERN_API int32_t lantern_tick_count(const lantern_song *song);

/* The frame at which `tick` (0 .. tick_count) starts; negative for a tick outside the song. */
LANTERN_API int64_t lantern_tick_frame(const lantern_song *song, int32_t tick);

/* The tick that holds `frame` (0 .. length; the length gives tick_count); negative outside. */
LANTERN_API int32_t lantern_frame_tick(const lantern_song *song, int64_t frame);

/* Writes up to `frames` stereo frames (2 x frames int16 values, left then right) and returns
 * how many it wrote: fewer only at the song's end, 0 once it is there. The frames are those of
 * the offline render (`songtool render` of the image, for the two pieces the players' -render
 * data), whatever sequence of frame counts is asked for: the library renders whole ticks and
 * hands them out. Negative on bad arguments; after a failure the position has not moved. */
LANTERN_API int32_t lantern_render(lantern_song *song, int16_t *interleaved_stereo, int32_t frames);

/* The same frames as lantern_render, each sample divided by 32,768. */
LANTERN_API int32_t lantern_render_float(lantern_song *song, float *interleaved_stereo, int32_t frames);

/* Moves the position to `frame` (0 .. length). With no slot muted, what lantern_render gives
 * next equals the offline render from that frame on. Into audio kept (keep_audio) this costs
 * nothing; elsewhere it restores the newest checkpoint before the frame and renders on to it,
 * and a frame past what has been passed is reached by rendering there, keeping checkpoints and
 * audio on the way. LANTERN_ERROR_RANGE past the end. */
LANTERN_API int lantern_seek_frame(lantern_song *song, int64_t frame);

/* Fills `position` with where the next lantern_render starts. */
LANTERN_API int lantern_get_position(const lantern_song *song, lantern_position *position);

/* Mutes (muted != 0) or unmutes the sends of machine slot `slot` (1 .. slot_count - 1; the
 * Master, slot 0, has no sends: LANTERN_ERROR_ARGUMENT; other slots outside the song:
 * LANTERN_ERROR_RANGE) from the next tick on, as a stem render does: what it sent before rings
 * on in the effects, and keeps ringing after an unmute until the next seek. After a seek, the
 * mutes in force when the first frame is rendered apply from the sought tick on, to the song's
 * state there as it is without them: a mute set, then a seek to 0, gives `songtool render
 * --mute`. Mutes stay set across seeks and edits. */
LANTERN_API int lantern_set_muted(lantern_song *song, int slot, int muted);

/* 1 when the slot's sends are muted, 0 when not, negative for a slot outside the song. */
LANTERN_API int lantern_get_muted(const lantern_song *song, int slot);

/* Machine slots of the song, the Master (slot 0) included. Negative on a NULL handle. */
LANTERN_API int32_t lantern_slot_count(const lantern_song *song);

/* The kind of machine in a slot: "Master", "qrb_monsta", ... ("type 42" for a kind without a
 * name); NULL for a slot outside the song. The string lives as long as the handle. */
LANTERN_API const char *lantern_slot_kind(const lantern_song *song, int slot);

/* Passes up to `max_ticks` more ticks of the song ahead of what has been passed, keeping
 * checkpoints and audio, without moving the position: after it, a seek anywhere in the passed
 * part is fast. Returns the ticks still to pass (0 once the whole song has been), negative on
 * bad arguments. Call it with a large count at load time, or a few ticks at a time between
 * frames of a program's own loop. */
LANTERN_API int32_t lantern_prepare(lantern_song *song, int32_t max_ticks);

/* Replaces the song with another version of it, keeping the position. What is rendered from
 * then on is exactly what the new version renders there. Where the new version has the same
 * machines and graph, the checkpoints and audio before its first changed tick stay; otherwise
 * all are let go; where that tick lies before the position, the next render first renders the
 * new version from the newest checkpoint before it up to the position. A song that got shorter
 * keeps the position within it. Returns the first tick at which the versions may sound
 * different (0 for another graph; for the same rows and another length the shorter one's tick
 * count; the new tick count when none does), or a negative code, with `error` filled as by
 * lantern_open; on failure the old version stays. */
LANTERN_API int32_t lantern_update(lantern_song *song, const void *image, size_t size, lantern_error *error);

/* Bytes of checkpoints and audio that the handle keeps now. Negative on a NULL handle. */
LANTERN_API int64_t lantern_memory_bytes(const lantern_song *song);

#ifdef __cplusplus
}
#endif

#endif /* LANTERN_LANTERN_H */
