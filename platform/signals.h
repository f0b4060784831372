// The front end's signal handling. It is installed before anything is opened, and SDL is told
// to leave the signals alone (app/sdl_audio_device.cpp), so that no stop is lost on the way.
// Every signal that ends the process gives the console its settings back first and removes the
// temporary file of an unfinished output (app/output_file.h).
#pragma once

#include <termios.h>

#include <cstdint>

// Live playback: SIGINT and SIGTERM ask for the stop. Until pollStopSignals() they end the
// process at once with exit code 0, as a stop during playback does: start-up has nothing to undo
// and may be busy for seconds (a seek). SIGHUP, SIGQUIT and the crash signals (SIGABRT, SIGSEGV,
// SIGBUS, SIGFPE, SIGILL) restore the console and then take their earlier course. A signal that
// was ignored when the program started (nohup) stays ignored.
void installLiveSignals();
// The display loop looks at stopSignalled() from now on.
void pollStopSignals();
bool stopSignalled();

// Rendering to a file: SIGINT and SIGTERM remove the temporary file of the unfinished output
// (an earlier file of the target's name stays as it was), end the progress bar's line, name
// the file that was not written in one line on stderr, and end the process with 128 + the
// signal number (130, 143). The other signals as for live playback.
void installRenderSignals();
// What the line of an interrupted render starts with ("songtool: "); nothing by default.
void setMessagePrefix(const char* prefix);
// Whether the progress bar's line on stdout waits for its end.
void setProgressLineOpen(bool open);

// Raw console input for live playback: puts `raw` into force and keeps `saved` for every way out.
// Ctrl+Z gives the shell `saved` while playback is suspended; SIGCONT in the foreground puts
// `raw` back, in the background nothing (the console is the shell's there).
void holdTerminal(const termios& saved, const termios& raw);
// Puts `saved` back for good.
void releaseTerminal();
// True while `raw` is in force (held, in the foreground, not suspended).
bool terminalRaw();

// Nanoseconds of the steady clock that the process spent suspended by Ctrl+Z.
int64_t suspendedNanoseconds();
