#!/bin/sh
# The dynamic symbols that the shared library defines are exactly the names in the symbols file.
# Usage: lib_exported_symbols.sh LIBRARY SYMBOLS_FILE
set -eu
actual=$(nm -D --defined-only "$1" | awk '{print $NF}' | sort)
expected=$(sort "$2")
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from $2:"
  printf '%s\n' "$expected" > /tmp/lantern-expected.$$
  printf '%s\n' "$actual" | diff /tmp/lantern-expected.$$ - || true
  rm -f /tmp/lantern-expected.$$
  exit 1
fi
echo "$(printf '%s\n' "$actual" | wc -l) symbols, as listed"
