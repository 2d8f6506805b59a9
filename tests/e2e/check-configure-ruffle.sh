#!/usr/bin/env bash
# Configure stops, naming the folder and the way out, when the emulator's files are not where
# KELO_RUFFLE_DIR says: a folder without ruffle.js, and one with ruffle.js but no WebAssembly.
#   check-configure-ruffle.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1
work=$2

fail() {
  echo "check-configure-ruffle: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/no-loader" "$work/no-wasm"
echo "/* loader */" >"$work/no-wasm/ruffle.js"
for case in no-loader no-wasm; do
  ruffle=$work/$case
  if cmake -S "$src" -B "$work/build-$case" -G Ninja -DKELO_TESTS=OFF -DKELO_RUFFLE_DIR="$ruffle" \
    >"$work/$case.log" 2>&1; then
    fail "$case: configure succeeded without the emulator's files"
  fi
  for piece in "The Ruffle emulator's files are not in $ruffle" "tools/setup.sh" "-DKELO_RUFFLE_DIR=DIR"; do
    tr -s ' \n' ' ' <"$work/$case.log" | grep -qF -- "$piece" || {
      cat "$work/$case.log" >&2
      fail "$case: the message does not say \"$piece\""
    }
  done
done
echo "check-configure-ruffle: ok"
