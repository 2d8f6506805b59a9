#!/usr/bin/env bash
# Builds the same sources twice, in two folders of different names and depths, and checks that kelo and
# kelo-pack, and the Debian package (cpack, with SOURCE_DATE_EPOCH), are byte for byte the same, and that
# no installed program names a folder of the machine it was built on.
#   check-reproducible.sh SOURCE_DIR WORK_DIR RUFFLE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
work=$2
ruffle=$3

fail() {
  echo "check-reproducible: $*" >&2
  exit 1
}

if [[ -n "${KELO_SKIP_REPRODUCIBLE:-}" ]]; then
  echo "check-reproducible: skipped (KELO_SKIP_REPRODUCIBLE is set: checked in another run)"
  exit 77
fi
for tool in git cpack strings cmp; do
  command -v "$tool" >/dev/null || {
    echo "check-reproducible: $tool is not installed; skipped"
    exit 77
  }
done
git -C "$src" rev-parse --git-dir >/dev/null 2>&1 || {
  echo "check-reproducible: $src is not a git clone, so its files are not known; skipped"
  exit 77
}

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
# The same time for both builds, as dpkg-buildpackage would set it.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct 2>/dev/null || date -r "$src/debian/changelog" +%s)}
# A compiler cache could hand the second build the first one's objects and hide a difference.
export CCACHE_DISABLE=1

trees=("$work/a/kelo" "$work/second-build/deeper/src")
for tree in "${trees[@]}"; do
  mkdir -p "$tree"
  # The files of the commit as they are in the source folder (tracked files only).
  (cd "$src" && git ls-files -z --cached | xargs -0 tar -cf - --no-recursion) | tar -xf - -C "$tree"
  build=$tree/build
  cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_TESTS=OFF \
    -DKELO_RUFFLE_DIR="$ruffle" >"$tree.configure.log" 2>&1 || {
    cat "$tree.configure.log" >&2
    fail "configure failed in $tree"
  }
  cmake --build "$build" >"$tree.build.log" 2>&1 || {
    tail -50 "$tree.build.log" >&2
    fail "build failed in $tree"
  }
  DESTDIR=$tree/staged cmake --install "$build" --prefix /usr >/dev/null
  (cd "$build" && cpack -G DEB -B "$build/deb" >"$tree.cpack.log" 2>&1) || {
    cat "$tree.cpack.log" >&2
    fail "cpack failed in $tree"
  }
done

a=${trees[0]}
b=${trees[1]}
for f in app/kelo tools/kelo-pack/kelo-pack; do
  cmp "$a/build/$f" "$b/build/$f" || fail "$f differs between the builds in $a and $b"
done
deb_a=$(find "$a/build/deb" -maxdepth 1 -name '*.deb')
deb_b=$(find "$b/build/deb" -maxdepth 1 -name '*.deb')
cmp "$deb_a" "$deb_b" || fail "the Debian packages differ: $deb_a $deb_b"

# The installed programs (unstripped, so debug information counts too) name no folder of the build.
for tree in "${trees[@]}"; do
  for program in "$tree"/staged/usr/bin/kelo "$tree"/staged/usr/bin/kelo-pack; do
    found=$(strings -a "$program" | grep -F -e "$work" -e "$src" | head -5 || true)
    [[ -z "$found" ]] || fail "$program names a build folder: $found"
  done
done
echo "check-reproducible: ok (kelo $(stat -c %s "$a/build/app/kelo") bytes, $(basename "$deb_a") identical)"
