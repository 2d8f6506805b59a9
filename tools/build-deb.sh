#!/usr/bin/env bash
# Builds the Debian package from debian/ the way a distribution does: dpkg-buildpackage with Debian's flags
# (dh, cmake, CMAKE_BUILD_TYPE=None), the tests but the GUI and package ones, then lintian on the result.
#   tools/build-deb.sh [--werror]   writes build-debian/kelo_VERSION_ARCH.deb; --werror: warnings are errors
# The build runs in a copy of the repository's files in build-debian/, so the clone stays clean. The
# emulator's files come from webplayer/page/node_modules (tools/setup.sh fetches them; nothing is downloaded
# during the package build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
werror=0
for arg in "$@"; do
  case "$arg" in
  --werror) werror=1 ;;
  *)
    echo "usage: tools/build-deb.sh [--werror]" >&2
    exit 2
    ;;
  esac
done

fail() {
  echo "build-deb: $*" >&2
  exit 1
}

ruffle=$root/webplayer/page/node_modules/@ruffle-rs/ruffle
[[ -f "$ruffle/ruffle.js" ]] || fail "the emulator's files are not in $ruffle: run tools/setup.sh first"
git -C "$root" rev-parse --git-dir >/dev/null 2>&1 || fail "$root is not a git clone: the files to build are those git knows"

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
out=$root/build-debian
src=$out/kelo-$version
rm -rf "$out"
mkdir -p "$src"
(cd "$root" && git ls-files -z --cached | xargs -0 tar -cf - --no-recursion) | tar -xf - -C "$src"

extra="-DKELO_RUFFLE_DIR=$ruffle"
((werror)) && extra+=" -DKELO_WERROR=ON"
jobs=$(nproc 2>/dev/null || echo 2)
echo "build-deb: dpkg-buildpackage -us -uc -b in $src (log: $out/build.log)"
start=$(date +%s)
if ! (cd "$src" && DEB_CMAKE_EXTRA="$extra" DEB_BUILD_OPTIONS="parallel=$jobs" \
  dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1; then
  tail -80 "$out/build.log" >&2
  fail "dpkg-buildpackage failed (the whole log: $out/build.log)"
fi
grep -E '^[0-9]+% tests passed|tests failed out of' "$out/build.log" || true
mapfile -t debs < <(find "$out" -maxdepth 1 -name "kelo_${version}_*.deb")
((${#debs[@]} == 1)) || fail "expected one kelo_${version}_*.deb in $out, found ${#debs[@]}"
echo "build-deb: ${debs[0]} ($(($(date +%s) - start)) s)"

lintian --tag-display-limit 0 "${debs[0]}" >"$out/lintian.log" 2>&1 || true
cat "$out/lintian.log"
if grep -q '^E: ' "$out/lintian.log"; then fail "lintian reports errors (above)"; fi
echo "build-deb: ok"
