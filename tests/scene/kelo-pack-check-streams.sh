#!/usr/bin/env bash
# kelo-pack-check-streams.sh KELO_PACK: "kelo-pack check" streams each package instead of reading it whole:
# a 96 MiB package checks ok within an address-space limit far below its size, and a package that cannot be
# read gives a clear row, never a bare std::bad_alloc.
set -uo pipefail
pack=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kelo-pack-stream-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
key="streamed scene key"
# An FWS movie of 96 MiB: the header with its length, then zeros (the check reads no tags).
size=$((96 * 1024 * 1024))
printf 'FWS\x0a' >"$tmp/movie.swf"
printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((size & 255)) $((size >> 8 & 255)) $((size >> 16 & 255)) $((size >> 24 & 255)))" >>"$tmp/movie.swf"
truncate -s "$size" "$tmp/movie.swf"
"$pack" seal --key "$key" "$tmp/movie.swf" "$tmp/base1.db" || { echo "sealing failed"; exit 1; }
rm "$tmp/movie.swf"
printf 'base1.db=%s\n' "$key" >"$tmp/KELO_keys.ini"
# 64 MiB of address space: less than the package, far less than the two copies a whole read makes.
out=$(ulimit -v $((64 * 1024)) && "$pack" check --keys "$tmp/KELO_keys.ini" "$tmp" 2>&1)
code=$?
if [[ $code -ne 0 || $out != *"base1.db"*"FWS"*" ok"* || $out == *bad_alloc* ]]; then
  echo "check under a 64 MiB limit: exit $code"
  echo "$out"
  exit 1
fi
echo "kelo-pack-check-streams: a 96 MiB package checked within 64 MiB"
