#!/bin/sh
# Prints an include file for help2man: a COMMANDS section with every songtool command's own
# --help text, so that the man page documents the options of each command.
# Usage: man_commands.sh SONGTOOL > commands.h2m
songtool=$1
echo "[COMMANDS]"
for command in compile decompile check info graph render loudness play; do
    echo ".SS $command"
    echo ".nf"
    "$songtool" "$command" --help | sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e 's/^\./\\\&./' -e 's/^'"'"'/\\\&'"'"'/'
    echo ".fi"
done
cat <<'TEXT'
[EXIT STATUS]
0 when done; 1 for a bad input (a song image, song source or audio file that cannot be read,
a machine or time that the song does not have) or a failure while running (an output that
cannot be written, a closed pipe); 2 for a bad command line (an unknown command or option,
a missing or malformed argument).
[FILES]
Outputs named - go to stdout, and inputs named - come from stdin. Output files appear
whole: each is written to a temporary file beside it and renamed when complete.
TEXT
