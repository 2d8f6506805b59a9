#!/bin/bash
# Runs the GUI tests (label "gui") of a build tree while stress-ng keeps every core of the machine busy,
# twice over: a test that waits for what it needs (a window, the page's "ready", a frame) rather than a
# fixed time passes there as it does on an idle machine.
#   tools/test-gui-loaded.sh [BUILD_DIR] [ctest options...]
set -euo pipefail
build=${1:-build}
shift || true
command -v stress-ng >/dev/null || { echo "test-gui-loaded: stress-ng is missing (tools/setup.sh)"; exit 2; }
workers=$(($(nproc) * 2))
stress-ng --cpu "$workers" --cpu-method matrixprod --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null; wait "$stress" 2>/dev/null || true' EXIT
echo "test-gui-loaded: $workers CPU workers on $(nproc) cores"
ctest --test-dir "$build" -L gui --output-on-failure "$@"
