#!/usr/bin/env bash
# Rewrites tests/sim/*.trace from the current kelo-sim, after a deliberate change of behaviour.
# Review the diff before committing it.  Usage: tools/update-sim-traces.sh [BUILD_DIR] [NAME...]
# Each script's settings come from its header comment, as tests/sim/CMakeLists.txt reads them:
#   # settings: [locale=NAME] [exe=no-version] [compact]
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
  script=$here/tests/sim/$n.sim
  extra=()
  locale=ru_RU.UTF-8
  for setting in $(sed -n 's/^# settings://p' "$script" | head -n 1); do
    case $setting in
      compact) extra+=(--compact) ;;
      exe=no-version) extra+=(--exe "$build/tests/sim/kelo-sim-no-version") ;;
      locale=*) locale=${setting#locale=} ;;
      *) echo "update-sim-traces: $n.sim: unknown setting \"$setting\"" >&2; exit 2 ;;
    esac
  done
  LC_ALL=$locale "$sim" "${extra[@]}" "$script" >"$here/tests/sim/$n.trace"
  echo "updated tests/sim/$n.trace"
done
