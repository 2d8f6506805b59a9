#!/usr/bin/env bash
# Sets up, builds and starts KELO on the demo course, in a home of its own inside the build tree
# (build/demo-home/: the data folder KELO/, the configuration and state folders), so a real user's
# course, settings and reminder are never touched.
#   tools/run-demo.sh           keep the demo's progress from the last run
#   tools/run-demo.sh --reset   start the demo course from the beginning
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: tools/run-demo.sh [--reset] [--no-build] [--build DIR]

Installs what building and running the program needs (tools/setup.sh --program), configures build/
(Ninja; without the tests when it is new) and builds only the program, its player files and the demo
course, puts the demo course into build/demo-home/KELO/ and starts build/app/kelo with XDG_DATA_HOME,
XDG_CONFIG_HOME and XDG_STATE_HOME in build/demo-home/ (KELO/, config/, state/), so the program uses that course and never a real user's, and the reminder a save leaves (its systemd
user units or its autostart entry) is written there, under a name of the demo's own: the reminder of the
user's own course is never replaced or removed.

  --reset      start the demo course from the beginning (delete its progress)
  --no-build   skip the set-up and the build: start what is built already
  --build DIR  the build folder (default: build/ in the clone); the demo's home is DIR/demo-home/

The demo folder is made afresh on every run unless it holds progress (KELO_step.ini): then the course
goes on where the last run stopped. --reset deletes the progress and starts the course from the beginning.
The program needs a display; on a machine without one, run it under a virtual X server:
  xvfb-run -a tools/run-demo.sh
EOF
}

reset=0
build_it=1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build
while (($#)); do
  arg=$1
  shift
  case "$arg" in
  --reset) reset=1 ;;
  --no-build) build_it=0 ;;
  --build)
    if (($# == 0)); then
      echo "run-demo: --build needs a folder" >&2
      exit 2
    fi
    build=$(cd "$1" 2>/dev/null && pwd) || {
      echo "run-demo: $1: no such folder" >&2
      exit 2
    }
    shift
    ;;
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

if ((build_it)); then
  "$root/tools/setup.sh" --program

  # A build folder that the test command has set up keeps its settings (and its tests, which are not
  # built here); a new one is made without the tests, whose packages the demo does not install.
  if [[ -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build"
  else
    cmake -S "$root" -B "$build" -G Ninja -DKELO_TESTS=OFF
  fi
  cmake --build "$build" --target kelo demo_course
fi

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

# What the program, GTK and WebKit keep goes into the demo's home (the reminder's files included). The
# cache stays the user's: it holds nothing of a course (fonts, shaders), and where XDG_RUNTIME_DIR is not
# set GLib takes the cache folder for the runtime folder, in which WebKit's sandbox makes its sockets,
# whose paths must stay short.
mkdir -p "$home/config" "$home/state"
echo "run-demo: starting $kelo (data folder $data/)"
XDG_DATA_HOME=$home XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state exec "$kelo"
