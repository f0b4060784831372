#!/usr/bin/env bash
# Soak test of live playback (not part of CI): plays the full piece through SDL's disk audio
# driver while stress-ng loads every core, then looks through what the device played for
#   - dropouts: runs of zero frames longer than 10 ms inside the music, where the offline
#     render of the same place is not silent;
#   - replayed ring blocks: stretches the device played twice, one ring length (2 s) apart,
#     because the streaming thread had not written the ring again in time.
# Prints one line per fault and a summary line; exit status 1 when there was a fault.
#
# Usage: scripts/soak-live.sh [BUILD_DIR]   (default: build; needs BUILD_DIR/full/player,
#        python3 and stress-ng, which it installs when it is missing). Takes the piece's length,
#        about 5 minutes, plus the offline render.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -x "$build/full/player" ] || { echo "soak-live: $build/full/player not found (build first)" >&2; exit 2; }
player=$(realpath "$build/full/player")
command -v python3 >/dev/null || { echo "soak-live: python3 not found" >&2; exit 2; }
if ! command -v stress-ng >/dev/null; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends stress-ng >/dev/null
fi
work=$(mktemp -d)
stress=""
playing=""
cleanup() {
    [ -n "$playing" ] && kill "$playing" 2>/dev/null
    [ -n "$stress" ] && kill "$stress" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

echo "soak-live: offline render for reference"
(cd "$work" && "$player" -render >/dev/null)
reference="$work/tolvek_-_the_lantern_turns.wav"
cores=$(nproc)
song_frames=$(python3 -c "import wave,sys; print(wave.open(sys.argv[1]).getnframes())" "$reference")
# The ring's two seconds of silence, start-up, the song and one second of its tail.
wanted_bytes=$(( (88200 + 44100 * 3 + song_frames) * 4 ))

echo "soak-live: playing $((song_frames / 44100)) s live under stress-ng --cpu $cores"
stress-ng --cpu "$cores" --timeout $(( song_frames / 44100 + 120 )) --quiet &
stress=$!
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/live.raw" "$player" </dev/null >/dev/null 2>"$work/player.err" &
playing=$!
sleep 1
# The scheduling class of each of the player's threads (FF: real-time FIFO, TS: time sharing).
threads=$(ps -L -o cls=,rtprio= -p "$playing" | sort | uniq -c |
          awk '{s = s (NR > 1 ? ", " : "") $1 " " $2 ($3 != "-" ? " " $3 : "")} END {print s}')
while [ "$(stat -c %s "$work/live.raw" 2>/dev/null || echo 0)" -lt "$wanted_bytes" ]; do
    kill -0 "$playing" 2>/dev/null || { echo "soak-live: the player ended early:" >&2; cat "$work/player.err" >&2; exit 2; }
    sleep 1
done
# Only what was captured while playing counts: the driver writes silence once the ring stops.
captured=$(stat -c %s "$work/live.raw")
kill -TERM "$playing"
wait "$playing" || true
playing=""
kill "$stress" 2>/dev/null || true
wait "$stress" 2>/dev/null || true
stress=""

python3 - "$work/live.raw" "$captured" "$reference" "$cores" "$threads" <<'EOF'
import sys, wave

live_path, captured, reference_path, cores, threads = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
RATE, FRAME, RING = 44100, 4, 88200
ZERO_RUN = RATE // 100          # 10 ms
CHUNK = 256                     # frames compared one ring length back
SILENT_PEAK = 33                # below -60 dBFS the render counts as silent

with open(live_path, "rb") as f:
    live = f.read(captured)
with wave.open(reference_path) as w:
    ref = w.readframes(w.getnframes())


def first_sound(data):
    i = 0
    while i < len(data) and data[i] == 0:
        i += 1
    return i // FRAME


def peak(data):
    samples = memoryview(data).cast("h")
    return max((abs(v) for v in samples), default=0)


lead = first_sound(live) - first_sound(ref)
song_frames = len(ref) // FRAME
music_start, music_end = lead + first_sound(ref), lead + song_frames
if lead < 0 or len(live) < music_end * FRAME:
    print(f"soak-live: the capture does not hold the whole piece ({len(live) // FRAME} frames, lead {lead})")
    sys.exit(2)

faults = 0
# Dropouts: zero runs in the music where the render is not silent.
dropouts = 0
zeros = bytes(ZERO_RUN * FRAME)
at = music_start * FRAME
while True:
    found = live.find(zeros, at, music_end * FRAME)
    if found < 0:
        break
    start = found - found % FRAME
    end = start + ZERO_RUN * FRAME
    while end < music_end * FRAME and live[end] == 0:
        end += 1
    end -= end % FRAME
    ref_part = ref[start - lead * FRAME:end - lead * FRAME]
    if peak(ref_part) >= SILENT_PEAK:
        dropouts += 1
        print(f"  dropout at {start // FRAME / RATE - lead / RATE:8.3f} s of the piece: "
              f"{(end - start) // FRAME / RATE * 1000:.1f} ms of zeros")
    at = end + FRAME
# Replays: chunks equal to those one ring length before them, and not silent.
replays, replayed_chunks, in_replay = 0, 0, False
for frame in range(max(music_start, RING), music_end - CHUNK, CHUNK):
    here = live[frame * FRAME:(frame + CHUNK) * FRAME]
    same = here == live[(frame - RING) * FRAME:(frame - RING + CHUNK) * FRAME] and here.count(0) < len(here)
    if same:
        replayed_chunks += 1
        if not in_replay:
            replays += 1
            print(f"  replayed ring block at {(frame - lead) / RATE:8.3f} s of the piece")
    in_replay = same
print(f"soak-live: {song_frames / RATE:.1f} s of the piece played live under stress-ng --cpu {cores} "
      f"(player threads: {threads}): {dropouts} dropouts, {replays} replayed ring blocks "
      f"({replayed_chunks * CHUNK / RATE * 1000:.0f} ms)")
sys.exit(1 if dropouts or replays else 0)
EOF
