// Structure-aware changes of a song for the image fuzzer: one field at a time (a count, a row
// byte, a connection, a sample record, the work order), with what depends on it fixed up, so
// that most changed images pass the checks and reach the machines.
#pragma once

#include <random>

#include "song/song_image.h"

using FuzzRandom = std::minstd_rand;

enum class SongChange {
    RowBytes,       // a parameter byte, or a run of them down a column
    RowCount,       // a block's rows, fewer or more
    Window,         // a note player's first or last active tick
    Tracks,         // a block's track count, its rows reshaped
    Tempo,          // the header's bpm or ticks per beat
    TickCount,
    MasterRow,      // a master byte, or the master's row count
    AddMachine,     // a new slot, placed in the work order and connected
    RemoveMachine,  // a slot, with its connections
    Kind,           // a slot's machine kind, its block made to fit
    Connection,     // added, removed, its amount or target changed
    WorkOrder,      // a slot moved in the work order
    Sample,         // a sample record: a field, its data, added or removed
    Crop,           // a stretch of the song from any tick on, the rows moved up
};
inline constexpr int kSongChangeCount = static_cast<int>(SongChange::Crop) + 1;

// Applies one change to `song`. False when there is nothing to change of that kind or the result
// would break the work order; the song may then be changed all the same.
bool applyChange(SongChange change, SongDescription& song, FuzzRandom& random);

// Picks a change, row bytes most often (they are most of an image, and what the machines play),
// and applies it.
bool mutateSong(SongDescription& song, FuzzRandom& random);
