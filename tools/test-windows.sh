#!/usr/bin/env bash
# Cross-builds the Windows program and its tests with MinGW-w64 in build-windows/ and runs the tests under
# Wine on a virtual X server, in a fresh Wine prefix inside the build folder. Every step is bounded by a
# timeout; the prefix's Wine server is ended at the end whatever happened.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${KELO_WINDOWS_BUILD:-build-windows}

timeout 1200 "$here/tools/setup.sh" --windows

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
[[ -x $wine && -x $wineserver ]] || { echo "test-windows: no wine64 found" >&2; exit 1; }

jobs=$(nproc 2>/dev/null || echo 2)
timeout 300 cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" -DKELO_WERROR=ON
timeout 900 cmake --build "$build" -j "$jobs"

# Wine: a prefix of our own, no Mono or Gecko downloads, no debug chatter, no window manager needed.
export WINEPREFIX="$here/$build/wine-prefix"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
export WINE="$wine"
rm -rf "$WINEPREFIX"

xvfb_pid=
finish() {
  WINEPREFIX="$WINEPREFIX" timeout 30 "$wineserver" -k 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
}
trap finish EXIT

# A virtual X server on a free display number.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 30 display_number <&"$display_fd" || { echo "test-windows: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display_number"

timeout 120 "$wine" wineboot -i >/dev/null 2>&1
# Without a window manager, Wine waits on every window operation unless it manages the windows itself.
timeout 60 "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
timeout 60 "$wineserver" -w

timeout 600 ctest --test-dir "$build" --output-on-failure --timeout 300
