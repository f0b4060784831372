#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test: the native suite through
# CTest, then the WebAssembly module's tests in node against the native build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
# One test at a time: the live-playback tests compare a real-time capture sample for sample,
# and a second test loading the other core could stall the streaming thread.
ctest --test-dir build --output-on-failure
wasm/build.sh
node --test wasm/test/
