#!/usr/bin/env bash
# Rewrites tests/sim/*.trace from the current kelo-sim, after a deliberate change of behaviour.
# Review the diff before committing it.  Usage: tools/update-sim-traces.sh [BUILD_DIR] [NAME...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shift || true
sim=$build/tools/kelo-sim/kelo-sim
names=("$@")
if ((${#names[@]} == 0)); then
  for f in "$here"/tests/sim/*.sim; do names+=("$(basename "$f" .sim)"); done
fi
for n in "${names[@]}"; do
  extra=()
  [[ $n == *no-version* ]] && extra=(--exe "$build/tests/sim/kelo-sim-no-version")
  LC_ALL=ru_RU.UTF-8 "$sim" "${extra[@]}" "$here/tests/sim/$n.sim" >"$here/tests/sim/$n.trace"
  echo "updated tests/sim/$n.trace"
done
