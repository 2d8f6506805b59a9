#!/usr/bin/env bash
# The Windows installer under Wine, in a fresh Wine prefix of its own, silent (/S) but for the last case:
#   1. a first install into a prefix where the data folder holds only a progress file: the program's files
#      in %LOCALAPPDATA%\Programs\KELO exactly as staged, the Start-menu shortcut to bin\kelo.exe, the
#      entry in the user's installed programs (HKCU ...\Uninstall\KELO, listed by Wine's uninstaller), the
#      demo course in %LOCALAPPDATA%\KELO\ and the progress file as it was; no WebView2 runtime, so the
#      log says so;
#   2. a second install over a data folder that holds the user's own course and progress: both untouched
#      (bytes and times), no demo file added; a WebView2 runtime registered, so the log finds it;
#   3. the uninstaller named by the entry: the program's files, the shortcut and the entry are gone, a file
#      of the user's in the installation folder stays, and so does the data folder, all but the player's
#      browser data (WebView2\);
#   4. an install into a data folder that holds no course at all, and its uninstall;
#   5. an install as a user runs it, without a WebView2 runtime: the installer says so in a box and offers
#      Microsoft's installer; answered No, the installation completes, and its last page is left with
#      "Запустить KELO" unticked.
#   installer.sh <setup.exe> <stage dir> <demo course dir> <installer_driver.exe> <work dir>
# Needs DISPLAY and WINE (the wine64 loader); tools/test-windows.sh sets them up.
set -euo pipefail
setup=$1 stage=$2 course=$3 driver=$4 work=$5
wine=${WINE:?WINE names the wine64 loader}
wineserver=$(dirname "$wine")/wineserver
[[ -x $wineserver ]] || wineserver=$(command -v wineserver)
step=120 # seconds any one Wine step may take

rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix
# No Mono or Gecko downloads, and no menu entries of the build machine's desktop for the shortcuts.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEDEBUG=-all
trap 'timeout 30 "$wineserver" -k 2>/dev/null || true' EXIT

fail() {
  echo "installer.sh: FAIL: $*" >&2
  [[ -f ${install_log:-} ]] && { echo "--- install.log:" >&2; iconv -f UTF-16 -t UTF-8 "$install_log" >&2; }
  exit 1
}
note() { echo "$(date +%T) $*"; }
# Runs a Windows program and waits until every process of the prefix has ended (the uninstaller runs on
# from a copy of itself).
run() {
  timeout $step "$wine" "$@" || fail "wine $* ended with exit code $?"
  timeout $step "$wineserver" -w || fail "the prefix's processes did not end"
}
unixpath() { timeout 30 "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
winvar() { timeout 30 "$wine" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
reg_value() { # key name: the value's data, or nothing
  timeout 30 "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
# name size modification time and SHA-256 of every file in a folder, for "untouched" checks.
snapshot() { (cd "$1" && find . -type f -printf '%p %s %T@ ' -exec sha256sum {} \; | sort); }
log_has() { iconv -f UTF-16 -t UTF-8 "$install_log" | tr -d '\r' | grep -q -F -- "$1" || fail "install.log lacks: $1"; }

note "== a fresh prefix"
timeout $step "$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot"
# Without a window manager, Wine waits on every window operation unless it manages the windows itself.
timeout 60 "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
timeout $step "$wineserver" -w
local_win=$(winvar LOCALAPPDATA)
appdata_win=$(winvar APPDATA)
[[ $local_win == ?:\\* && $appdata_win == ?:\\* ]] || fail "no LOCALAPPDATA/APPDATA: '$local_win' '$appdata_win'"
local_dir=$(unixpath "$local_win")
appdata_dir=$(unixpath "$appdata_win")
inst_win="$local_win\\Programs\\KELO"
inst=$local_dir/Programs/KELO
data=$local_dir/KELO
shortcut="$appdata_dir/Microsoft/Windows/Start Menu/Programs/KELO.lnk"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KELO'
install_log=$inst/install.log
webview2_key='HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'

note "== 1. first install, the data folder holds only a progress file"
mkdir -p "$data"
printf '7\r\n01.02.2025 10:11:12\r\n' >"$data/KELO_step.ini"
touch -d '2025-02-01 10:11:12' "$data/KELO_step.ini"
progress_before=$(snapshot "$data")
run "$setup" /S
# The installation folder: the staged tree, byte for byte, with the uninstaller and the log beside it.
[[ -d $inst ]] || fail "nothing in $inst"
diff <(cd "$stage" && find . -type f | sort) \
  <(cd "$inst" && find . -type f ! -path ./uninstall.exe ! -path ./install.log | sort) ||
  fail "the installed files differ from the staged ones"
(cd "$stage" && find . -type f -print0 | xargs -0 -I{} cmp -s {} "$inst/{}") || fail "an installed file's bytes differ"
[[ -f $inst/uninstall.exe && -f $install_log ]] || fail "no uninstaller or no install.log"
note "ok: the program's files in $inst_win"
# The demo course, whole, and the progress file as it was.
for f in "$course"/*; do
  cmp -s "$f" "$data/$(basename "$f")" || fail "the demo course's $(basename "$f") is not in the data folder"
done
[[ -z $(find "$data" -name '*.kelo-new') ]] || fail "temporary course files left in $data"
[[ $(snapshot "$data" | grep KELO_step.ini) == "$progress_before" ]] || fail "KELO_step.ini was changed"
log_has "course: installed the demo course into $local_win\\KELO"
note "ok: the demo course in the data folder, the progress file untouched"
# The shortcut names the program.
[[ -f $shortcut ]] || fail "no Start-menu shortcut at $shortcut"
grep -a -q -F "$inst_win\\bin\\kelo.exe" "$shortcut" || fail "the shortcut does not name $inst_win\\bin\\kelo.exe"
# The entry of the installed programs, as Windows' list (here Wine's uninstaller) reads it.
[[ $(reg_value "$uninstall_key" DisplayName) == KELO ]] || fail "no DisplayName in $uninstall_key"
[[ $(reg_value "$uninstall_key" DisplayVersion) == 2.7 ]] || fail "DisplayVersion is not 2.7"
[[ $(reg_value "$uninstall_key" InstallLocation) == "$inst_win" ]] || fail "InstallLocation is not $inst_win"
uninstall_string=$(reg_value "$uninstall_key" UninstallString)
[[ $uninstall_string == "\"$inst_win\\uninstall.exe\"" ]] || fail "UninstallString: $uninstall_string"
timeout 30 "$wine" uninstaller --list 2>/dev/null | tr -d '\r' | grep -q -x 'KELO|||KELO' ||
  fail "KELO is not in the list of installed programs"
log_has "webview2: not found; KELO plays its scenes in the Microsoft Edge WebView2 runtime: https://go.microsoft.com/fwlink/p/?LinkId=2124703"
note "ok: the shortcut, the uninstall entry, no WebView2 runtime noted"

note "== 2. a second install over the user's own course and progress, with a WebView2 runtime"
rm -f "$data"/*.db "$data/KELO_keys.ini"
printf 'base1.db=0123456789abcdef0123456789abcdef\r\n' >"$data/KELO_keys.ini"
head -c 4096 /dev/urandom >"$data/base1.db"
touch -d '2024-12-31 23:59:58' "$data/KELO_keys.ini" "$data/base1.db"
user_data=$(snapshot "$data")
timeout 30 "$wine" reg add "$webview2_key" /v pv /t REG_SZ /d 120.0.2210.91 /f /reg:32 >/dev/null 2>&1 ||
  fail "reg add of the runtime's key"
run "$setup" /S
[[ $(snapshot "$data") == "$user_data" ]] || fail "the user's course or progress was changed by a second install"
log_has "course: kept the course in $local_win\\KELO (KELO_keys.ini is there)"
log_has "webview2: found 120.0.2210.91"
note "ok: the user's course and progress untouched, the runtime found"

note "== 3. uninstall"
mkdir -p "$data/WebView2/EBWebView"
echo cache >"$data/WebView2/EBWebView/Local State"
echo "mine" >"$inst/notes.txt"
user_data=$(snapshot "$data" | grep -v ' ./WebView2/')
uninstaller=$(unixpath "${uninstall_string//\"/}")
run "$uninstaller" /S
[[ ! -e $inst/bin && ! -e $inst/share && ! -e $inst/uninstall.exe && ! -e $install_log ]] ||
  fail "program files left in $inst: $(cd "$inst" && find . | tr '\n' ' ')"
[[ -f $inst/notes.txt ]] || fail "the user's own file in the installation folder was removed"
[[ ! -e $shortcut ]] || fail "the shortcut is still there"
timeout 30 "$wine" reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstall entry is still there"
[[ $(snapshot "$data") == "$user_data" ]] || fail "the uninstaller changed the user's course or progress"
[[ ! -e $data/WebView2 ]] || fail "the player's browser data is still there"
note "ok: the program, shortcut and entry gone; the course and progress stay"

note "== 4. an install into an empty data folder, and its uninstall"
rm -rf "$data" "$inst"
mkdir -p "$data"
run "$setup" /S
for f in "$course"/*; do
  cmp -s "$f" "$data/$(basename "$f")" || fail "the demo course's $(basename "$f") is not in the data folder"
done
[[ ! -e $data/KELO_step.ini ]] || fail "the installer wrote a progress file"
course_data=$(snapshot "$data")
run "$(unixpath "$inst_win\\uninstall.exe")" /S
[[ ! -e $inst ]] || fail "the installation folder is still there: $(cd "$inst" && find . | tr '\n' ' ')"
[[ $(snapshot "$data") == "$course_data" ]] || fail "the uninstaller changed the data folder"
note "ok: the demo course installed and kept, the installation folder removed whole"

note "== 5. an install as a user runs it, without a WebView2 runtime"
timeout 30 "$wine" reg delete "$webview2_key" /f /reg:32 >/dev/null 2>&1 || fail "reg delete of the runtime's key"
timeout $step "$wine" "$setup" &
setup_pid=$!
box=$(timeout $step "$wine" "$driver" box WebView2 no 60000 | tr -d '\r') || fail "no box about the WebView2 runtime"
echo "$box" | sed 's/^/  box: /'
for want in "Установка KELO 2.7" "KELO показывает сцены курса в среде Microsoft Edge WebView2, а на этом компьютере её нет." \
  "Установить её сейчас? Программа установки Microsoft загрузит её с сайта Microsoft" \
  "https://go.microsoft.com/fwlink/p/?LinkId=2124703"; do
  [[ $box == *"$want"* ]] || fail "the box lacks: $want"
done
timeout $step "$wine" "$driver" finish "Запустить KELO" 60000 || fail "no last page with \"Запустить KELO\""
wait $setup_pid || fail "the installer ended with exit code $?"
timeout $step "$wineserver" -w || fail "the prefix's processes did not end"
[[ -f $inst/bin/kelo.exe ]] || fail "no program after the interactive install"
[[ $(snapshot "$data") == "$course_data" ]] || fail "the interactive install changed the data folder"
log_has "webview2: the user chose to install it later"
log_has "course: kept the course in $local_win\\KELO (KELO_keys.ini is there)"
note "ok: the missing runtime told and offered, declined, the installation complete"
echo "installer.sh: all passed"
