#!/usr/bin/env bash
# Measures "The Lantern Turns" against its targets:
#   - both renders: integrated loudness from -16 to -10 LUFS (songtool loudness), at most
#     0.01 % of the samples at the 16-bit limits, DC offset below 0.1 % of full scale;
#   - every instrument's stem (songtool render --solo) reaches -50 dBFS RMS in at least one bar;
#   - muting any effect (songtool render --mute) changes the render by at least -50 dBFS RMS
#     in at least one bar.
# The stem and mute checks render the compo edit, each from the start up to eight bars after
# the machine (for an effect: the earliest instrument that feeds it) first sounds; the
# arrangements share one graph, so a machine heard there is heard in both.
#
# Usage: scripts/check-piece.sh [BUILD_DIR]     (default: build; needs songtool and
#        BUILD_DIR/songs/{compo,full}.img and python3)
#        JOBS=N renders N stems at a time (default 2). Exit status 1 when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export SONGTOOL="$build/songtool" IMAGES="$build/songs" SOURCE=songs/lantern.toml JOBS=${JOBS:-2}
for tool in python3 "$SONGTOOL"; do
    command -v "$tool" >/dev/null || { echo "check-piece: $tool not found" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WORK=$work

python3 - <<'EOF'
import array, concurrent.futures, math, operator, os, re, subprocess, sys, wave

songtool, images, source, work = os.environ["SONGTOOL"], os.environ["IMAGES"], os.environ["SOURCE"], os.environ["WORK"]
jobs = int(os.environ["JOBS"])
BAR_TICKS, TICK_FRAMES = 16, 4828
BAR_FRAMES = BAR_TICKS * TICK_FRAMES
failed = []


def run(args):
    subprocess.run([args[0], "-q"] + args[1:], check=True, stdout=subprocess.DEVNULL)


def samples(path):
    with wave.open(path) as w:
        data = array.array("h", w.readframes(w.getnframes()))
    if sys.byteorder != "little":
        data.byteswap()
    return data


def bar_rms_db(data):
    """Largest RMS of one bar (both channels), in dBFS."""
    best = 0.0
    step = 2 * BAR_FRAMES
    for start in range(0, len(data), step):
        part = data[start:start + step]
        best = max(best, sum(map(operator.mul, part, part)) / len(part))
    return 10 * math.log10(best / 32768.0 ** 2) if best > 0 else -math.inf


def check(ok, text):
    print(("  ok    " if ok else "  MISS  ") + text)
    if not ok:
        failed.append(text)


# Both renders: loudness, samples at the limits, DC offset.
print("renders")
for name in ("compo", "full"):
    wav, image = f"{work}/{name}.wav", f"{images}/{name}.img"
    run([songtool, "compile", source, "--arrangement", name, "-o", f"{work}/{name}.img"])
    with open(image, "rb") as built, open(f"{work}/{name}.img", "rb") as fresh:
        check(built.read() == fresh.read(), f"{name}: {image} is the compiled song source")
    run([songtool, "render", image, "-o", wav])
    report = subprocess.run([songtool, "loudness", wav], capture_output=True, text=True, check=True).stdout
    lufs = float(re.search(r"^whole\s+(-?[\d.]+) LUFS", report, re.M)[1])
    data = samples(wav)
    at_limits = data.count(32767) + data.count(-32768)
    share = 100.0 * at_limits / len(data)
    dc = max(abs(sum(data[ch::2]) / (len(data) / 2)) / 32768.0 for ch in (0, 1)) * 100.0
    check(-16.0 <= lufs <= -10.0, f"{name}: integrated loudness {lufs:.1f} LUFS (-16 .. -10)")
    check(share <= 0.01, f"{name}: {at_limits} samples at the 16-bit limits, {share:.4f} % (at most 0.01 %)")
    check(dc < 0.1, f"{name}: DC offset {dc:.4f} % of full scale (below 0.1 %)")

# The graph and the windows of the compo edit, from songtool info.
info = subprocess.run([songtool, "info", source, "-a", "compo"], capture_output=True, text=True, check=True).stdout
players = ("qrb_monsta", "qrb_sampler", "qrb_drum", "qrb_bandsaw", "qrb_sweep", "qrb_sweep_b")
kinds, first = {}, {}
for m in re.finditer(r"^\s+\d+\s+(\w+)\s+(qrb_\w+)\s+\d+\s+\d+\s+(\d+)\.\.(\d+)", info, re.M):
    kinds[m[1]] = m[2]
    first[m[1]] = int(m[3])
sources = {}
for m in re.finditer(r"^\s+(\w+)\s+->\s+(\w+)\s+\d+", info, re.M):
    sources.setdefault(m[2], set()).add(m[1])
instruments = [n for n, k in kinds.items() if k in players]
effects = [n for n, k in kinds.items() if k not in players]


def feeders(name, seen=None):
    seen = seen if seen is not None else set()
    for s in sources.get(name, ()):
        if s not in seen:
            seen.add(s)
            feeders(s, seen)
    return seen


def stop_tick(start):
    """Eight bars after the bar in which `start` lies, within the song."""
    return min((start // BAR_TICKS + 9) * BAR_TICKS, 2144)


reference = samples(f"{work}/compo.wav")


def stem(name):
    wav = f"{work}/solo_{name}.wav"
    run([songtool, "render", source, "-a", "compo", "--solo", name, "--to", str(stop_tick(first[name])), "-o", wav])
    level = bar_rms_db(samples(wav))
    os.remove(wav)
    return level


def mute(name):
    start = min(first[s] for s in feeders(name) if s in instruments)
    wav = f"{work}/mute_{name}.wav"
    run([songtool, "render", source, "-a", "compo", "--mute", name, "--to", str(stop_tick(start)), "-o", wav])
    muted = samples(wav)
    os.remove(wav)
    diff = array.array("i", map(operator.sub, reference[:len(muted)], muted))
    return bar_rms_db(diff)


with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    print("stems (--solo), loudest bar")
    for name, level in zip(instruments, pool.map(stem, instruments)):
        check(level >= -50.0, f"{name:<16} {level:7.1f} dBFS")
    print("effects (--mute), loudest bar of the difference")
    for name, level in zip(effects, pool.map(mute, effects)):
        check(level >= -50.0, f"{name:<16} {level:7.1f} dBFS")

print(f"{len(failed)} target(s) missed" if failed else "all targets met")
sys.exit(1 if failed else 0)
EOF
