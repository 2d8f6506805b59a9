#!/usr/bin/env bash
# Sets up, builds and starts KELO on the demo course, in a data folder of its own inside the build tree
# (build/demo-home/KELO/), so a real user's course is never touched.
#   tools/run-demo.sh           keep the demo's progress from the last run
#   tools/run-demo.sh --reset   start the demo course from the beginning
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: tools/run-demo.sh [--reset]

Installs what building and running the program needs (tools/setup.sh --program), configures build/
(Ninja; without the tests when it is new) and builds only the program, its player files and the demo
course, puts the demo course into build/demo-home/KELO/ and starts build/app/kelo with
XDG_DATA_HOME=build/demo-home, so the program uses that folder and never a real user's course.

The demo folder is made afresh on every run unless it holds progress (KELO_step.ini): then the course
goes on where the last run stopped. --reset deletes the progress and starts the course from the beginning.
The program needs a display; on a machine without one, run it under a virtual X server:
  xvfb-run -a tools/run-demo.sh
EOF
}

reset=0
for arg in "$@"; do
  case "$arg" in
  --reset) reset=1 ;;
  -h | --help)
    usage
    exit 0
    ;;
  *)
    echo "run-demo: unknown argument $arg" >&2
    usage >&2
    exit 2
    ;;
  esac
done

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build
home=$build/demo-home
data=$home/KELO
kelo=$build/app/kelo

# Checked first, so a machine without a display is told before a long build.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  {
    echo "run-demo: no display: neither DISPLAY nor WAYLAND_DISPLAY is set, so KELO has nowhere to show its window."
    echo "run-demo: on a headless machine run it under a virtual X server: xvfb-run -a tools/run-demo.sh"
  } >&2
  exit 1
fi

"$root/tools/setup.sh" --program

# A build folder that the test command has set up keeps its settings (and its tests, which are not
# built here); a new one is made without the tests, whose packages the demo does not install.
if [[ -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build"
else
  cmake -S "$root" -B "$build" -G Ninja -DKELO_TESTS=OFF
fi
cmake --build "$build" --target kelo demo_course

if [[ ! -x "$kelo" ]]; then
  {
    echo "run-demo: the program $kelo was not built."
    echo "run-demo: it needs the GTK build (cmake -S . -B build -DKELO_GTK=ON) with GTK 3 and WebKitGTK 4.1,"
    echo "run-demo: which tools/setup.sh installs; see the configure output above for what was missing."
  } >&2
  exit 1
fi

if ((reset)) || [[ ! -f "$data/KELO_step.ini" ]]; then
  ((reset)) && echo "run-demo: starting the demo course from the beginning"
  rm -rf "$data"
else
  echo "run-demo: going on with the demo course where the last run stopped (--reset starts it again)"
fi
# --force: the course of this build replaces the one from an earlier build; the progress file stays.
"$root/tools/install-course.sh" --force "$build/demo-course" "$data"

echo "run-demo: starting $kelo (data folder $data/)"
XDG_DATA_HOME=$home exec "$kelo"
