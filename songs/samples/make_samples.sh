#!/usr/bin/env bash
# Makes the piece's samples: 16-bit PCM, mono, 22,050 Hz. Spoken phrases come from espeak-ng,
# the rest is synthesized with sox. Run from anywhere; writes next to this script.
# Needs: espeak-ng, sox (apt-get install espeak-ng sox).
set -euo pipefail
# Repeatable noise and no dither, so that the same script makes the same files.
export SOX_OPTS="-R -D"
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

finish() {  # finish IN OUT GAIN_DB: 22,050 Hz mono 16-bit, DC removed, normalized, short fades
    sox "$1" -r 22050 -c 1 -b 16 -e signed-integer "$2" gain -n -6 highpass 30 norm "$3" fade t 0.005 0 0.02
}

trim_silence() {  # trim_silence IN OUT: a spoken phrase starts on its first syllable (on the beat)
    sox "$1" "$2" silence 1 0.005 -45d reverse silence 1 0.01 -50d reverse pad 0 0.05
}

# "The lantern turns": the title phrase, slow and low, for the intro and the breakdown.
espeak-ng -v en-us+m3 -s 105 -p 30 -a 180 -w "$tmp/lantern_raw.wav" "the lantern turns"
trim_silence "$tmp/lantern_raw.wav" "$tmp/lantern.wav"
finish "$tmp/lantern.wav" voice_lantern.wav -1

# A sung "ah" at C4 (261.63 Hz), so that note C-4 plays it at its own pitch: a sawtooth with
# vibrato through three vowel formants.
sox -n -r 22050 -c 1 "$tmp/ah.wav" synth 1.6 sawtooth 261.63 synth 1.6 sine fmod 5.5 \
    gain -24 \
    sinc -4000 \
    equalizer 730 1.2q 14 equalizer 1090 1.5q 10 equalizer 2440 2q 8 \
    fade t 0.08 1.6 0.5
finish "$tmp/ah.wav" voice_ah.wav -2

# A low impact for the drops: a falling sine thump under a short burst of filtered noise.
sox -n -r 22050 -c 1 "$tmp/boom.wav" synth 1.2 sine 90:28 fade t 0 1.2 1.1
sox -R -n -r 22050 -c 1 "$tmp/burst.wav" synth 1.2 pinknoise lowpass 1500 fade t 0 1.2 1.15 gain -9
sox -m -v 0.6 "$tmp/boom.wav" -v 0.6 "$tmp/burst.wav" "$tmp/impact.wav"
finish "$tmp/impact.wav" impact.wav -1

# The last phrase, for the second sampler in the outro.
espeak-ng -v en-us+f2 -s 100 -p 45 -a 170 -w "$tmp/again_raw.wav" "and the light comes round again"
trim_silence "$tmp/again_raw.wav" "$tmp/again.wav"
finish "$tmp/again.wav" voice_again.wav -2

for f in voice_lantern.wav voice_ah.wav impact.wav voice_again.wav; do
    printf '%s: %s samples\n' "$f" "$(soxi -s "$f")"
done
