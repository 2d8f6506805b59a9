#!/usr/bin/env bash
# Installs what KELO needs on Debian 12 (bookworm) or Debian 13 (trixie), choosing the packages of the
# release it finds. Idempotent: a no-op when every package is already there.
#   tools/setup.sh             the program and everything the tests, the package and the benchmarks use
#   tools/setup.sh --program   only what building and running the program needs (tools/run-demo.sh)
#   tools/setup.sh --windows   also the MinGW-w64 cross toolchain, Wine and NSIS (the Windows installer)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: tools/setup.sh [--program] [--windows]" >&2
  exit 2
}
program_only=0
windows=0
for arg in "$@"; do
  case "$arg" in
  --program) program_only=1 ;;
  --windows) windows=1 ;;
  *) usage ;;
  esac
done

# The release: the names that differ between releases are chosen here, the rest are the same in both.
release=unknown
if [[ -r /etc/os-release ]]; then
  # shellcheck disable=SC1091
  release=$(. /etc/os-release && echo "${ID:-}-${VERSION_CODENAME:-}")
fi
case "$release" in
debian-bookworm)
  echo "setup: Debian 12 (bookworm)"
  # Wine's 64-bit loader is a package of its own.
  wine=(wine64)
  ;;
debian-trixie)
  echo "setup: Debian 13 (trixie)"
  # wine64 is a transitional package there; wine carries the 64-bit loader.
  wine=(wine)
  ;;
*)
  {
    echo "setup: this system is \"$release\" (from /etc/os-release); tools/setup.sh knows Debian 12 (bookworm)"
    echo "setup: and Debian 13 (trixie). Install the packages listed in README.md (Dependencies) by hand, or"
    echo "setup: build in a Debian 12 or 13 system (tools/test-debian.sh makes one with debootstrap)."
  } >&2
  exit 1
  ;;
esac

# What building and running the program needs: the demo command installs only these.
program_packages=(
  # the build (scdoc renders the manual pages, rsvg-convert the icon's sizes)
  build-essential cmake ninja-build pkg-config librsvg2-bin scdoc
  # SWF (de)compression
  zlib1g-dev liblzma-dev
  # the window and the player, and the fonts the player draws the scenes' text with
  libgtk-3-dev libwebkit2gtk-4.1-dev fonts-dejavu-core
  # the demo course's spoken lines, made at build time
  espeak-ng
)
# What the tests, the package and the benchmarks add.
test_packages=(
  # unit tests, benchmarks, fuzzing; the default clang and its sanitizer and libFuzzer runtimes; the
  # formatter whose layout the sources follow (the same major version in both releases)
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev clang-format-19
  libtomcrypt-dev libcrypto++-dev binutils
  # GUI tests: a virtual X server, a window manager, input and screenshots; a load on every core, to show
  # that the GUI tests wait for what they need (tools/test-gui-loaded.sh)
  xvfb openbox xdotool x11-utils imagemagick stress-ng
  # end-to-end tests: reading the text on screen (the version banner)
  tesseract-ocr tesseract-ocr-rus
  # end-to-end sound tests: a sound server with a null sink, and recording from its monitor (parec)
  pulseaudio pulseaudio-utils
  # desktop session tests: a private session bus (dbus-run-session), stand-in services in Python over GIO,
  # gdbus, and systemd-analyze for the reminder's units; time zones for the reminder's daylight-saving cases
  dbus-daemon python3-gi libglib2.0-bin systemd tzdata
  # accessibility tests: the accessibility bus and registry, and AT-SPI's binding for Python
  at-spi2-core gir1.2-atspi-2.0
  # regional settings for the progress-file tests
  locales
  # packaging: the Debian source package (dpkg-buildpackage, dh), the package's and the desktop files'
  # checks (lintian, desktop-file-validate, appstreamcli, man), git for the reproducibility check
  dpkg-dev debhelper fakeroot lintian desktop-file-utils appstream man-db git
  # the player's benchmarks (bench/player): the same movies in Chromium
  chromium
)
packages=("${program_packages[@]}")
((program_only)) || packages+=("${test_packages[@]}")
# Windows: the cross toolchain, zlib built for it (the movie rewriter of the WebView2 player), Wine, NSIS
((windows)) && packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev "${wine[@]}" nsis)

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
if ((!program_only)); then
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
