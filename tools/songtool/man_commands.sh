#!/bin/sh
# Prints an include file for help2man: every songtool command's own --help text, the keys of
# songtool play, examples, the exit status, and where the guide and the song format are.
# Usage: man_commands.sh SONGTOOL > commands.h2m
songtool=$1
echo "[COMMANDS]"
echo "songtool help COMMAND, like songtool COMMAND \\-\\-help, prints the options of one command:"
for command in compile decompile check info graph render loudness play; do
    echo ".SS $command"
    echo ".nf"
    "$songtool" "$command" --help | sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e 's/^\./\\\&./' -e 's/^'"'"'/\\\&'"'"'/'
    echo ".fi"
done
cat <<'TEXT'
[PLAY KEYS]
songtool play shows the keys above its status line, and under them the instruments that the
digits name.
.TP
.B Space
Pause, and go on from the same sample.
.TP
.B Left, Right
One bar back or forward.
.TP
.B Page Up, Page Down
The previous or next section (an image has no sections: 8 bars).
.TP
.B Home
Back to the start.
.TP
.B l
Loop the section being played, or the \-\-loop range; again to stop looping.
.TP
.B m \fRthen a digit
Mute that instrument; again to hear it.
.TP
.B s \fRthen a digit
Solo that instrument; several can be soloed.
.TP
.B q\fR, \fBEscape
Quit. Without a loop, playback also ends by itself after the last tick (or \-\-to).
.PP
Mute and solo act from the next tick, as \-\-mute and \-\-solo do in a render. With \-\-watch,
every save of the source (or of one of its samples) is compiled and played on from where the
listener is; a source that does not compile shows its error on a line of its own and the old
song plays on.
[EXAMPLES]
.nf
songtool compile song.toml \-a full \-o full.img    # without \-o: song\-full.img
songtool check song.toml \-a full                  # warnings, peak, loudness per section
songtool info full.img                            # machines, graph and a timeline of bars
songtool render song.toml \-a full \-o full.flac
songtool render song.toml \-a full \-\-solo lead     # song\-full\-lead.wav: the lead and its effects
songtool render song.toml \-a full \-\-mute kick,hat \-\-from b5 \-\-to b9 \-o nodrums.wav
songtool render full.img \-\-mute 5,6 \-o \- | aplay  # an image names its machines by slot or kind
songtool loudness song.toml \-a full \-\-solo bass
songtool play song.toml \-a full \-\-watch \-\-loop b5:b9
songtool decompile full.img \-o work/full.toml
.fi
[EXIT STATUS]
0 when done; 1 for a bad input (a song image, song source or audio file that cannot be read,
a machine or time that the song does not have) or a failure while running (an output that
cannot be written, a closed pipe); 2 for a bad command line (an unknown command or option,
a missing or malformed argument).
[FILES]
Outputs named \- go to stdout, and inputs named \- come from stdin. Output files appear
whole: each is written to a temporary file beside it and renamed when complete.
.PP
A song source is TOML text; an input is read as one when its name ends in .toml, or when it is
text rather than a song image.
[SEE ALSO]
.B songtool\-guide.md
walks through a complete song, from a sample to a render;
.B song\-format.md
describes the song source language;
.B songtool\-commands.md
lists the output formats. They are in share/doc/lantern_player of the installation, and in
docs/ of the source tree.
.PP
.BR lantern\-player\-compo (1),
.BR lantern\-player\-full (1)
TEXT
