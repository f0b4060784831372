#!/usr/bin/env bash
# Installs the dependencies, builds both players and songtool, the WebAssembly modules
# (build/wasm), the web app (build/web), and renders the full piece into out/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
wasm/build.sh
web/build.sh
mkdir -p out
(cd out && ../build/full/player -render)
echo
