#!/usr/bin/env bash
# Builds the Debian package of a build tree with cpack and checks it: the dependencies are declared,
# every installed file is where the program and the desktop look for it, with nothing else beside them,
# and lintian finds no error.
#   check-deb.sh BUILD_DIR OUT_DIR [APPSTREAM_ID]
set -euo pipefail
build=$1
out=$2
appstream_id=${3:-org.example.kelo}

fail() {
  echo "check-deb: $*" >&2
  exit 1
}

rm -rf "$out"
mkdir -p "$out"
(cd "$out" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out") >"$out/cpack.log" 2>&1 ||
  {
    cat "$out/cpack.log" >&2
    fail "cpack -G DEB failed"
  }
mapfile -t debs < <(find "$out" -name '*.deb' -not -path '*/_CPack_Packages/*')
((${#debs[@]} == 1)) || fail "expected one .deb in $out, found ${#debs[@]}"
deb=${debs[0]}
echo "check-deb: $deb"

[[ "$(dpkg-deb -f "$deb" Package)" == kelo ]] || fail "the package is not called kelo"
depends=$(dpkg-deb -f "$deb" Depends)
echo "check-deb: Depends: $depends"
# The package names of a dependency field, without versions and with alternatives apart.
names_of() { tr ',|' '\n\n' <<<"$1" | sed 's/(.*//; s/[[:space:]]//g' | sed '/^$/d'; }
names=$(names_of "$depends")

# The libraries' packages are what dpkg-shlibdeps derives from the programs on this system (libgtk-3-0 on
# Debian 12, libgtk-3-0t64 on Debian 13): each of them must be declared. It runs on the unpacked programs
# in the place a package build has them (debian/kelo/ beside a debian/control).
shlib=$out/shlibdeps
mkdir -p "$shlib/debian/kelo"
printf 'Source: kelo\n\nPackage: kelo\nArchitecture: any\n' >"$shlib/debian/control"
dpkg-deb -x "$deb" "$shlib/debian/kelo"
derived=$(cd "$shlib" && dpkg-shlibdeps -O -e debian/kelo/usr/bin/kelo -e debian/kelo/usr/bin/kelo-pack 2>"$out/shlibdeps.log") ||
  {
    cat "$out/shlibdeps.log" >&2
    fail "dpkg-shlibdeps failed on the package's programs"
  }
derived=${derived#shlibs:Depends=}
echo "check-deb: dpkg-shlibdeps: $derived"
derived_names=$(names_of "$derived")
while IFS= read -r dep; do
  grep -qxF "$dep" <<<"$names" || fail "Depends does not name $dep, which dpkg-shlibdeps derives"
done <<<"$derived_names"
# The program links these, whatever the release calls their packages; and the fonts are named by hand.
for pattern in 'libc6' 'libstdc\+\+6' 'libglib2\.0-0(t64)?' 'libgtk-3-0(t64)?' 'libwebkit2gtk-4\.1-0'; do
  grep -qxE "$pattern" <<<"$derived_names" || fail "dpkg-shlibdeps derives no package matching $pattern"
done
grep -qxF fonts-dejavu-core <<<"$names" || fail "Depends does not name fonts-dejavu-core"

listing=$(dpkg-deb -c "$deb")
files=$(awk '{print $6}' <<<"$listing" | sed 's|^\./|/|')
expected=(
  /usr/bin/kelo /usr/bin/kelo-install-course /usr/bin/kelo-pack /usr/bin/kelo-remind
  /usr/share/applications/$appstream_id.desktop /usr/share/applications/$appstream_id.Reminder.desktop
  /usr/share/metainfo/$appstream_id.metainfo.xml
  /usr/share/man/man1/kelo.1.gz /usr/share/man/man1/kelo-pack.1.gz /usr/share/man/man1/kelo-install-course.1.gz
  /usr/share/man/man1/kelo-remind.1.gz
  /usr/share/doc/kelo/copyright /usr/share/doc/kelo/changelog.gz
  /usr/share/icons/hicolor/48x48/apps/kelo.png /usr/share/icons/hicolor/32x32/apps/kelo.png
  /usr/share/icons/hicolor/16x16/apps/kelo.png /usr/share/icons/hicolor/scalable/apps/kelo.svg
  /usr/share/kelo/player/player.html /usr/share/kelo/player/player.js /usr/share/kelo/player/shared-audio.js
  /usr/share/kelo/player/paint.js /usr/share/kelo/player/ruffle/ruffle.js
  /usr/share/kelo/demo-course/KELO_keys.ini
  /usr/share/kelo/self-test/selftest.db /usr/share/kelo/self-test/KELO_keys.ini
)
for p in base1 base2 base3 base4 base6 base7 base8 base9 base10 base11 base12 base13 base14 base15; do
  expected+=("/usr/share/kelo/demo-course/$p.db")
done
for f in "${expected[@]}"; do
  grep -qxF "$f" <<<"$files" || fail "$f is not in the package"
done
grep -q '^/usr/share/kelo/player/ruffle/.*\.wasm$' <<<"$files" || fail "the package has no Ruffle WebAssembly"
stray=$(grep -v '/$' <<<"$files" | grep -Ev '^/usr/(bin/|share/(kelo|applications|icons|metainfo|man/man1|doc/kelo)/)' || true)
[[ -z "$stray" ]] || fail "files outside the program's places: $stray"
for program in /usr/bin/kelo /usr/bin/kelo-install-course /usr/bin/kelo-pack /usr/bin/kelo-remind; do
  grep -E "^-rwxr-xr-x .* \.$program\$" <<<"$listing" >/dev/null || fail "$program is not executable"
done

# The files the package unpacks: a real program, a loadable icon, a valid menu entry.
tree=$out/tree
dpkg-deb -x "$deb" "$tree"
file_type=$(od -An -c -N4 "$tree/usr/bin/kelo" | tr -d ' ')
[[ "$file_type" == 177ELF ]] || fail "/usr/bin/kelo is not an ELF program"
for size in 48 32 16; do
  head -c 8 "$tree/usr/share/icons/hicolor/${size}x${size}/apps/kelo.png" | od -An -tx1 | tr -d ' \n' |
    grep -qx 89504e470d0a1a0a || fail "the ${size} px icon is not a PNG"
done
entry=$tree/usr/share/applications/$appstream_id.desktop
grep -qx 'Exec=kelo' "$entry" || fail "$appstream_id.desktop does not start kelo"
grep -qx 'Icon=kelo' "$entry" || fail "$appstream_id.desktop names another icon"
grep -qx 'Exec=kelo-remind' "$tree/usr/share/applications/$appstream_id.Reminder.desktop" ||
  fail "$appstream_id.Reminder.desktop does not start kelo-remind"
# The package leaves nothing running in a user's session: no unit of its own, no autostart entry.
if grep -Eq '^/(usr/)?lib/systemd/|^/etc/xdg/autostart/' <<<"$files"; then fail "the package installs a service"; fi

# The first start of the installed program in a clean home: with no course in the data folder, kelo
# installs the package's demo course there and starts on it (the start scene's movie is being played).
start_in_clean_home() {
  local home=$out/home data=$out/home/.local/share/KELO display_file=$out/display
  mkdir -p "$home"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" 2>"$out/xvfb.log" &
  local xvfb=$!
  local display=
  for _ in $(seq 100); do
    display=$(cat "$display_file" 2>/dev/null || true)
    [[ -n "$display" ]] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n "$display" ]] || fail "Xvfb did not start (see $out/xvfb.log)"
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_RUNTIME_DIR HOME="$home" DISPLAY=":$display" \
    "$tree/usr/bin/kelo" >"$out/first-start.log" 2>&1 &
  local kelo=$!
  # The start scene is on its way once its movie is written; bounded generously (two minutes), as a loaded
  # machine starts the web engine slowly.
  local started=0
  for _ in $(seq 1200); do
    if [[ "$(head -c 3 "$data/KELO_Temp.db" 2>/dev/null)" == FWS ]]; then
      started=1
      break
    fi
    kill -0 "$kelo" 2>/dev/null || break
    sleep 0.1
  done
  kill "$kelo" 2>/dev/null || true
  wait "$kelo" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  cat "$out/first-start.log"
  ((started)) || fail "the installed kelo did not start on the demo course in a clean home (log above)"
  grep -q "installed the course from /.*/usr/share/kelo/demo-course into $data" "$out/first-start.log" ||
    fail "kelo did not say that it installed the course"
  for f in "$tree/usr/share/kelo/demo-course/"*; do
    cmp -s "$f" "$data/$(basename "$f")" || fail "$(basename "$f") in the data folder is not the package's"
  done
  [[ "$(stat -c %a "$data/KELO_keys.ini")" == 600 && "$(stat -c %a "$data/base1.db")" == 644 ]] ||
    fail "the installed course's modes are not 0600 (keys) and 0644 (packages)"
  echo "check-deb: the first start in a clean home installed the course and started on it"
}
if command -v Xvfb >/dev/null; then
  start_in_clean_home
else
  echo "check-deb: Xvfb is not installed (tools/setup.sh installs it); the first start was not tried"
fi

# lintian: no error (its warnings are shown; the package has none today).
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" >"$out/lintian.log" 2>&1 || true
  cat "$out/lintian.log"
  if grep -q '^E: ' "$out/lintian.log"; then fail "lintian reports errors (above)"; fi
else
  echo "check-deb: lintian is not installed (tools/setup.sh installs it); not run"
fi
echo "check-deb: ok ($(du -k "$deb" | cut -f1) KiB)"
