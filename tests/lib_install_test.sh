#!/usr/bin/env bash
# The library installed with cmake --install into a temporary prefix, then used as an outside
# project would: examples/render.c built with pkg-config alone renders the full piece to the
# fixture's bytes, and a find_package(lantern) project builds sync.c against the shared and the
# static library, whose first beats come out right.
# Usage: lib_install_test.sh BUILD_DIR SOURCE_DIR FULL_IMAGE
set -euo pipefail
build=$1 source=$2 image=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
pc_file=$(find "$work/prefix" -name lantern.pc)
[ -n "$pc_file" ] || { echo "no lantern.pc installed"; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc_file")
libdir=$(pkg-config --variable=libdir lantern)

# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror "$source/examples/render.c" $(pkg-config --cflags --libs lantern) -o "$work/render"
LD_LIBRARY_PATH=$libdir "$work/render" "$image" "$work/full.wav"
expected=$(awk '$2 == "tolvek_-_the_lantern_turns.wav" {print $1}' "$source/tests/fixtures/piece.sha256")
actual=$(sha256sum "$work/full.wav" | cut -d' ' -f1)
if [ "$actual" != "$expected" ]; then
  echo "render.c through the installed library: $actual, expected $expected"
  exit 1
fi

cmake -S "$source/tests/lib_consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DLANTERN_EXAMPLES_DIR="$source/examples" > "$work/consumer.log"
cmake --build "$work/consumer" >> "$work/consumer.log"
for program in sync_shared sync_static; do
  LD_LIBRARY_PATH=$libdir "$work/consumer/$program" "$image" 2 > "$work/$program.txt"
  if ! grep -qx "frame 77248  0:01.752  bar 2 beat 1" "$work/$program.txt"; then
    echo "$program printed:"; cat "$work/$program.txt"
    exit 1
  fi
done
echo "installed library: pkg-config and find_package consumers work"
