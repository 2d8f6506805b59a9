#!/usr/bin/env bash
# Runs a kelo-sim script on a data folder whose name is Latin-1, not UTF-8 ("café" with the byte E9):
#   latin1-data-folder.sh KELO-SIM TRACE SCRIPT
set -euo pipefail
sim=$1 trace=$2 script=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dir="$root/$(printf 'caf\351')"
mkdir "$dir"
"$sim" --data "$dir" --expect "$trace" "$script"
