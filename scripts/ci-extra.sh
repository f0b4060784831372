#!/usr/bin/env bash
# Extra CI steps: the test suite under AddressSanitizer and UndefinedBehaviorSanitizer, and a
# bounded libFuzzer run on the image reader and loader, on the song source compiler and on the
# library's C interface, each starting from its corpus of small inputs in fuzz/corpus/ and
# seeded with the real piece.
# About 17 minutes on 2 cores. FUZZ_SECONDS sets the time per fuzzer (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=2
fuzz_seconds="${FUZZ_SECONDS:-60}"

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DLANTERN_SANITIZE=ON -DLANTERN_BENCH=OFF
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure

echo "== fuzzing"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DLANTERN_FUZZ=ON \
  -DBUILD_TESTING=OFF -DLANTERN_BENCH=OFF
cmake --build build-fuzz --target image_fuzzer source_fuzzer api_fuzzer songtool -j"$jobs"

# Seeds: the song sources of the repository (the real piece among them) and the guides'
# examples, and their images, whatever their size.
seeds=build-fuzz/seeds
rm -rf "$seeds"
mkdir -p "$seeds/source" "$seeds/image" "$seeds/docs/samples" build-fuzz/corpus/source build-fuzz/corpus/image \
  build-fuzz/corpus/api
sox -n -r 22050 -c 1 -b 16 "$seeds/docs/samples/voice.wav" synth 0.5 pluck A3
for doc in docs/song-format.md docs/songtool-guide.md; do
  awk '/^```toml$/{block=""; inside=1; next} /^```$/{if(inside){last=block}; inside=0; next} inside{block=block $0 "\n"} END{printf "%s", last}' \
    "$doc" > "$seeds/docs/$(basename "$doc" .md).toml"
done
export ASAN_OPTIONS=detect_leaks=0
for source in songs/*.toml "$seeds"/docs/*.toml; do
  name=$(basename "$source" .toml)
  cp "$source" "$seeds/source/"
  for arrangement in $(grep -o '^\[arrangement\.[A-Za-z0-9_]*\]' "$source" | sed 's/\[arrangement\.\(.*\)\]/\1/'); do
    build-fuzz/songtool compile "$source" --arrangement "$arrangement" -o "$seeds/image/$name-$arrangement.img"
  done
done
# Each run starts from the committed corpus and adds what it finds to a copy in the build.
# The input length fits the real piece (images of 1.6 MB, a source of 104 KB); a compile of the
# real source takes seconds under the sanitizers, hence the source fuzzer's longer timeout.
# The library's fuzzer keeps a corpus of its own (its inputs carry a script after the image),
# started from the images'.
run_fuzzer() {
  local fuzzer=$1 kind=$2 max_len=$3 timeout=$4 corpus=${5:-$2}
  cp fuzz/corpus/"$kind"/* build-fuzz/corpus/"$corpus"/
  build-fuzz/fuzz/"$fuzzer" build-fuzz/corpus/"$corpus" "$seeds/$kind" -max_total_time="$fuzz_seconds" \
    -timeout="$timeout" -rss_limit_mb=2048 -max_len="$max_len" -print_final_stats=1 \
    -artifact_prefix=build-fuzz/"$fuzzer"-
}
run_fuzzer image_fuzzer image 2097152 20
run_fuzzer source_fuzzer source 131072 120
run_fuzzer api_fuzzer image 2097152 120 api
echo "== extra CI steps passed"
