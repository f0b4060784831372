#!/usr/bin/env bash
# Installs the dependencies, builds both players and songtool, and renders the full piece
# into out/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
mkdir -p out
(cd out && ../build/full/player -render)
echo
