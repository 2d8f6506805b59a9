#!/usr/bin/env bash
# Rewrites tests/sim/*.trace from the current kelo-sim, after a deliberate change of behaviour.
# Review the diff before committing it.  Usage: tools/update-sim-traces.sh [BUILD_DIR] [NAME...]
# kelo-sim reads each script's settings from its header comment itself; this runs the command the tests
# run (tests/sim/CMakeLists.txt) with --update.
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
  LC_ALL=ru_RU.UTF-8 "$sim" --no-version-exe "$build/tests/sim/kelo-sim-no-version" --update \
    --expect "$here/tests/sim/$n.trace" "$here/tests/sim/$n.sim"
  echo "updated tests/sim/$n.trace"
done
