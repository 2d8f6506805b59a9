#!/usr/bin/env bash
# Sets up what is missing (tools/setup.sh: the program's and the tests' packages), builds and runs every
# test.
#   tools/test.sh              the build in build/ (GCC): unit, kelo-sim, GUI (under Xvfb) tests
#   tools/test.sh --sanitize   the build in build-sanitize/ (clang, AddressSanitizer + UBSan): the same
#                              tests but the GUI ones, and the fuzz targets for a bounded time
#   tools/test.sh --release    the build in build-release/ (GCC, Release): everything, and the tests but
#                              the GUI and package ones
#   tools/test.sh --debian     the Debian package with Debian's flags (tools/build-deb.sh: dpkg-buildpackage,
#                              the tests but the GUI and package ones, lintian)
# Warnings are errors in all of them (KELO_WERROR).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
mode=${1:-}

"$here/tools/setup.sh"

jobs=$(nproc 2>/dev/null || echo 2)
ctest_args=()
case "$mode" in
  "")
    build=build
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_WERROR=ON -DKELO_TESTS=ON
    ;;
  --release)
    build=build-release
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELO_WERROR=ON -DKELO_TESTS=ON
    ctest_args=(-LE "gui|package")
    ;;
  --debian)
    exec "$here/tools/build-deb.sh" --werror
    ;;
  --sanitize)
    build=build-sanitize
    CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DKELO_SANITIZE=ON -DKELO_FUZZ=ON -DKELO_WERROR=ON -DKELO_TESTS=ON
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    # The GUI tests drive GTK and WebKit, whose own allocations LeakSanitizer cannot tell from ours, and
    # the package test builds a .deb of what it is given: both run in the plain build.
    ctest_args=(-LE "gui|package")
    ;;
  *)
    echo "usage: tools/test.sh [--sanitize | --release | --debian]" >&2
    exit 2
    ;;
esac
cmake --build "$build" -j "$jobs"
if ((${#ctest_args[@]})); then
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 "${ctest_args[@]}"
else
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 -LE gui
  # The GUI tests share one virtual screen each and wait for what they need; they run one at a time.
  ctest --test-dir "$build" --output-on-failure --timeout 900 -L gui
fi
