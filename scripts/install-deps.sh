#!/usr/bin/env bash
# Installs the Debian packages that building, testing and rendering need (esbuild bundles the web
# app, Chromium runs its tests), and makes Debian's source packages reachable for the WebAssembly
# build (it compiles libgsm and libsndfile from their sources).
set -euo pipefail
packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libgsm1-dev libcli11-dev libtoml11-dev
  sox ffmpeg graphviz espeak-ng help2man bash-completion pkg-config python3-numpy
  libsndfile1-dev libsoxr-dev libebur128-dev
  emscripten nodejs dpkg-dev
  esbuild chromium
)
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"

# `apt-get source` needs a deb-src entry for the Debian archives that the machine's deb entries
# use. Added once, in a list of its own: the machine's Debian stanzas with Types deb-src.
sources_added=0
apt_dir=/etc/apt/sources.list.d
if ! grep -rqs -e '^deb-src' -e '^Types:.*deb-src' /etc/apt/sources.list "$apt_dir"; then
  debian_stanzas=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
    /(^|\n)Types: deb(\n|$)/ && /(^|\n)URIs: [^\n]*\/debian(-security)?\/?(\n|$)/ {
      sub(/(^|\n)Types: deb\n/, "\nTypes: deb-src\n"); sub(/^\n/, ""); print }' "$apt_dir"/*.sources 2>/dev/null || true)
  debian_lines=$(sed -n 's/^deb \(.*\/debian\(-security\)\?\/\? .*\)/deb-src \1/p' /etc/apt/sources.list 2>/dev/null || true)
  if [ -n "$debian_stanzas" ]; then
    printf '%s\n' "$debian_stanzas" | $sudo_cmd tee "$apt_dir/debian-src.sources" >/dev/null
    sources_added=1
  elif [ -n "$debian_lines" ]; then
    printf '%s\n' "$debian_lines" | $sudo_cmd tee "$apt_dir/debian-src.list" >/dev/null
    sources_added=1
  fi
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ "$sources_added" -eq 1 ]; then
  $sudo_cmd apt-get update
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
