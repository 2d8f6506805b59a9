#!/usr/bin/env bash
# Installs everything the build, the tests and the program need on Debian 12.
# Idempotent: a no-op when every package is already there.
#   tools/setup.sh            build, tests and the Linux program
#   tools/setup.sh --windows  also the MinGW-w64 cross toolchain and Wine
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # build (scdoc renders the manual pages)
  build-essential cmake ninja-build pkg-config clang-format librsvg2-bin scdoc
  # tests, benchmarks, fuzzing (libFuzzer and sanitizer runtimes come with clang)
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  libtomcrypt-dev libcrypto++-dev binutils
  # SWF (de)compression
  zlib1g-dev liblzma-dev
  # the window and the player
  libgtk-3-dev libwebkit2gtk-4.1-dev fonts-dejavu-core
  # GUI tests: a virtual X server, a window manager, input and screenshots
  xvfb openbox xdotool x11-utils imagemagick
  # end-to-end tests: reading the text on screen (the version banner)
  tesseract-ocr tesseract-ocr-rus
  # end-to-end sound tests: a sound server with a null sink, and recording from its monitor (parec)
  pulseaudio pulseaudio-utils
  # regional settings for the progress-file tests
  locales
  # packaging: the Debian source package (dpkg-buildpackage, dh), the package's and the desktop files'
  # checks (lintian, desktop-file-validate, appstreamcli, man), git for the reproducibility check
  dpkg-dev debhelper fakeroot lintian desktop-file-utils appstream man-db git
  # the player's benchmarks (bench/player): the same movies in Chromium
  chromium
)
if [[ "${1:-}" == "--windows" ]]; then
  packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js and npm fetch the pinned player files. Some machines carry a Node.js build that bundles npm
# (and conflicts with Debian's npm package), so ask for the commands, not the packages.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The progress file is tested under Russian, German, US and British regional settings (British and US
# dates differ only in the order of day and month).
need_locales=()
for l in ru_RU.UTF-8 en_US.UTF-8 en_GB.UTF-8 de_DE.UTF-8; do
  locale -a 2>/dev/null | grep -qi "^${l/UTF-8/utf8}$" || need_locales+=("$l")
done
if ((${#need_locales[@]})); then
  for l in "${need_locales[@]}"; do
    "${sudo_cmd[@]}" sed -i "s/^# *\(${l} UTF-8\)/\1/" /etc/locale.gen
    grep -q "^${l} UTF-8" /etc/locale.gen || echo "${l} UTF-8" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  done
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi

# The player's Flash emulator, pinned by the lockfile.
if [[ -f "$here/webplayer/page/package-lock.json" ]]; then
  lock="$here/webplayer/page/package-lock.json"
  stamp="$here/webplayer/page/node_modules/.lock-stamp"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$lock" "$stamp"; then
    (cd "$here/webplayer/page" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$lock" "$stamp"
  fi
fi
echo "setup: done"
