#!/usr/bin/env bash
# Builds the web app into build/web/ (BUILD_DIR/web): the two pages, their bundled scripts
# (Debian's esbuild; CodeMirror from npm, installed from package-lock.json), the engine and
# compiler modules, both song images with their facts, and the song source with its samples.
# Needs the native build (songtool, the images) and the WebAssembly build (wasm/build.sh).
set -euo pipefail
cd "$(dirname "$0")"
build=${BUILD_DIR:-../build}
out=$build/web
for needed in "$build/songs/full.img" "$build/songs/compo.img" "$build/wasm/lantern.wasm" "$build/wasm/compiler.wasm"; do
  [ -e "$needed" ] || { echo "web/build.sh: $needed is missing: build natively and run wasm/build.sh first" >&2; exit 1; }
done
# npm ci only when the lock file changed since the last install.
if [ ! -f node_modules/.package-lock.json ] || ! cmp -s package-lock.json node_modules/.lock-installed; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.lock-installed
fi
rm -rf "$out"
mkdir -p "$out/songs/source/samples"
esbuild src/listen.js src/studio.js src/engine-worker.js src/compile-worker.js src/player-worklet.js \
  --bundle --format=esm --target=chrome100 --minify --sourcemap --log-level=warning \
  --external:./lantern.mjs --external:./compiler.mjs --external:./host.mjs --outdir="$out"
cp index.html studio.html style.css "$out/"
cp "$build/wasm/lantern.wasm" "$build/wasm/lantern.mjs" "$build/wasm/host.mjs" "$build/wasm/compiler.wasm" "$build/wasm/compiler.mjs" "$out/"
cp "$build/songs/full.img" "$build/songs/compo.img" "$out/songs/"
cp ../songs/lantern.toml "$out/songs/source/"
cp ../songs/samples/*.wav "$out/songs/source/samples/"
node tools/song-facts.mjs "$build" "$out"
echo "web: $out ($(du -sh "$out" | cut -f1))"
