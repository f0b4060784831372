#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test: the native suite through
# CTest, then the WebAssembly modules' tests in node against the native build, then the web
# app's tests in headless Chromium (one file at a time: they listen to real-time audio).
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
web/build.sh
node --test --test-concurrency=1 web/test/*.test.mjs
