// The drum strikes every four ticks and the monsta slides between four notes; the glitch
// changes what it does every twelve ticks.
#include "support/busy_song.h"

#include "machines/qrb_drum.h"
#include "machines/qrb_glitch.h"
#include "machines/qrb_monsta.h"
#include "support/song_builder.h"

// Every row starts empty, and the drum row is written at ticks 0, 4, 8 and so on. For 48 ticks
// that is twelve strikes, the last at tick 44.
SongDescription busySong(int ticks) {
    SongBuilder builder(ticks);
    Rows drumRows(ticks, emptyRow(QrbDrum::kRowBytes));
    for (int t = 0; t < ticks; t += 4) {
        drumRows[t] = {40, 10, 20, 0, 50, 0, 12, 128, 20, 0, 50, 0, 60, 0, 230, 200, 220};
    }
    const int drum = builder.addMachine(MachineType::Drum, drumRows);

    // Three unison copies (random start phases), glide 20: about two ticks per slide.
    std::vector<uint8_t> patch = {3,  2,   200, 128, 3,  100, 140, 0,   0,  128, 20, 1,  128, 20, 1,
                                  10, 200, 5,   10,  1,  10,  100, 5,   10, 160, 100, 128, 20, 128};
    // Each row starts as empty globals carrying note 0. Row 0 then takes the full patch with the
    // first note, and from tick 4 every fourth row changes only the note.
    Rows monstaRows(ticks, withNotes(emptyRow(QrbMonsta::kGlobals), {0}));
    monstaRows[0] = withNotes(patch, {0x41});
    const int notes[] = {0x48, 0x45, 0x51, 0x3A};
    // The note index is t / 4 % 4. Tick 4 plays 0x45, 8 plays 0x51 and 12 plays 0x3A. Note 0x48
    // first sounds at tick 16, and the cycle repeats every 16 ticks.
    for (int t = 4; t < ticks; t += 4) monstaRows[t] = withNotes(emptyRow(QrbMonsta::kGlobals), {notes[t / 4 % 4]});
    const int monsta = builder.addMachine(MachineType::Monsta, monstaRows);

    Rows glitchRows(ticks, emptyRow(QrbGlitch::kRowBytes));
    // Rows 12, 24 and 36 must exist in the vector, so `ticks` has to be above 36 for these indexes
    // to be in range.
    glitchRows[0] = {QrbGlitch::Loop, 20, 32, 1, 4, 3, 100, 16};
    glitchRows[12] = row(QrbGlitch::kRowBytes, {{QrbGlitch::GlitchTrigger, QrbGlitch::Stretch}});
    glitchRows[24] = row(QrbGlitch::kRowBytes, {{QrbGlitch::GlitchTrigger, QrbGlitch::SampleAndHold}});
    glitchRows[36] = row(QrbGlitch::kRowBytes, {{QrbGlitch::GlitchTrigger, QrbGlitch::Gate}});
    const int glitch = builder.addMachine(MachineType::Glitch, glitchRows, 0);

    const int delay = builder.addMachine(MachineType::Delay, {{0, 0, 254, 254, 20, 25, 0, 0, 230, 230}}, 0);
    const int reverb = builder.addMachine(MachineType::Reverb, {{0, 200, 254, 200, 0}}, 0);
    // The drum and the monsta both feed the glitch, whose output goes on to machine 0 and into the
    // delay. The monsta also reaches the reverb directly, so the reverb bypasses the glitch.
    builder.connect(drum, glitch).connect(monsta, glitch, 180).connect(glitch, 0, 200).connect(glitch, delay);
    builder.connect(monsta, reverb, 150).connect(delay, 0, 180).connect(reverb, 0, 160);
    return builder.description();
}

