#!/usr/bin/env bash
# Builds the WebAssembly module with Debian's emscripten: build/wasm/lantern.wasm and its
# loader build/wasm/lantern.mjs. Further arguments go to CMake's configure step (a compiler
# launcher, say). scripts/install-deps.sh installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
emcmake cmake -S . -B build/wasm -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DLANTERN_BENCH=OFF "$@" >/dev/null
cmake --build build/wasm
