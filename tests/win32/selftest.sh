#!/usr/bin/env bash
# kelo.exe --self-test under Wine with the stand-in WebView2 runtime (tests/win32/standin), in an
# installation laid out as the installer's (<prefix>\bin\kelo.exe, <prefix>\share\kelo\player and
# share\kelo\self-test):
#   - every check passes (its lines on the redirected standard output), the report is written to
#     %LOCALAPPDATA%\KELO\kelo-self-test.txt (the data folder being there) and a box comes up at the end,
#     and the exit code is 0; the data folder holds what it held;
#   - a page that never comes up: the page check fails and the summary says which one, exit code 1.
#   selftest.sh <kelo.exe> <stand-in runtime dll> <win_driver.exe> <player folder> <self-test course> <work dir>
# Needs WINEPREFIX (a prefix of its own), DISPLAY, and WINE (the wine64 loader); tools/test-windows.sh
# sets them up.
set -euo pipefail
kelo=$1 runtime_dll=$2 driver=$3 player=$4 course=$5 work=$6
wine=${WINE:?WINE names the wine64 loader}
step=120  # seconds a whole self-test may take
key='HKLM\SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'

pid=
fail() {
  echo "selftest.sh: FAIL: $*" >&2
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  [[ -f $work/webview.log ]] && { echo "--- stand-in log (last 40 lines):" >&2; tail -n 40 "$work/webview.log" >&2; }
  exit 1
}
winpath() { timeout 30 "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
unixpath() { timeout 30 "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
unregister() { timeout 30 "$wine" reg delete "$key" /f /reg:32 >/dev/null 2>&1 || true; }
trap unregister EXIT

rm -rf "$work"
mkdir -p "$work/prefix/bin" "$work/prefix/share/kelo"
cp "$kelo" "$work/prefix/bin/kelo.exe"
cp -rL "$player" "$work/prefix/share/kelo/player"
cp -r "$course" "$work/prefix/share/kelo/self-test"
runtime_dir=$WINEPREFIX/drive_c/kelo-webview2/120.0.2210.91
mkdir -p "$runtime_dir/EBWebView/x64"
cp "$runtime_dll" "$runtime_dir/EBWebView/x64/EmbeddedBrowserWebView.dll"
timeout 30 "$wine" reg add "$key" /v EBWebView /t REG_SZ /d 'C:\kelo-webview2\120.0.2210.91' /f /reg:32 \
  >/dev/null 2>&1 || fail "the runtime is not registered"
# The user's data folder, with a course under way whose progress the self-test must leave alone.
local_app=$(unixpath "$(timeout 30 "$wine" cmd /c echo %LOCALAPPDATA% | tr -d '\r')")
data=$local_app/KELO
mkdir -p "$data"
printf '7\r\n01.01.2024\r\n' >"$data/KELO_step.ini"
cp "$data/KELO_step.ini" "$work/progress-before"

run() {  # run <stand-in mode> <start timeout ms>: the box's text in $work/box.txt, the exit code in $rc
  : >"$work/webview-commands.txt"
  rm -f "$work/webview.log" "$data/kelo-self-test.txt"
  KELO_STANDIN_DIR=$(winpath "$work") KELO_STANDIN_WEBVIEW=$1 KELO_PLAYER_START_TIMEOUT_MS=$2 \
    timeout $step "$wine" "$work/prefix/bin/kelo.exe" --self-test >"$work/stdout.txt" 2>"$work/stderr.txt" &
  pid=$!
  timeout $step "$wine" "$driver" dialog KELO $((step * 1000)) | tr -d '\r' >"$work/box.txt" ||
    fail "no box with the report; stdout: $(cat "$work/stdout.txt")"
  echo "the box said: $(cat "$work/box.txt")"
  rc=0
  wait $pid || rc=$?
  pid=
}

echo "$(date +%T) == every check passes"
run "" 20000
((rc == 0)) || fail "exit code $rc; it printed: $(cat "$work/stdout.txt")"
for check in package page frame roundtrip crash; do
  grep -q "^\[ ok \] $check " "$work/stdout.txt" || fail "no passed $check in: $(cat "$work/stdout.txt")"
done
grep -q "^\[ ok \] audio \|^\[skip\] audio " "$work/stdout.txt" || fail "no audio line in: $(cat "$work/stdout.txt")"
grep -q "Итог: все проверки пройдены." "$work/stdout.txt" || fail "no summary in: $(cat "$work/stdout.txt")"
[[ -f $data/kelo-self-test.txt ]] || fail "no report beside kelo.log in $data"
grep -q "^\[ ok \] crash " "$data/kelo-self-test.txt" || fail "the report file: $(cat "$data/kelo-self-test.txt")"
grep -q "call ICoreWebView2.CallDevToolsProtocolMethod Page.crash" "$work/webview.log" ||
  fail "the renderer was not crashed through the DevTools protocol"
cmp -s "$work/progress-before" "$data/KELO_step.ini" || fail "the progress file changed"
[[ ! -e $data/KELO_Temp.db ]] || fail "a movie was made in the user's data folder"
echo "$(date +%T) ok: every check passed, the report shown and written, exit code 0"

echo "$(date +%T) == a page that never comes up"
run never-ready 3000
((rc == 1)) || fail "exit code $rc"
grep -q "^\[FAIL\] page " "$work/stdout.txt" || fail "no failed page check in: $(cat "$work/stdout.txt")"
grep -q "Итог: ошибка, не пройдена проверка «page»." "$work/stdout.txt" || fail "no summary in: $(cat "$work/stdout.txt")"
cmp -s "$work/stdout.txt" "$data/kelo-self-test.txt" || fail "the report file is not what was printed"
cmp -s "$work/progress-before" "$data/KELO_step.ini" || fail "the progress file changed"
echo "$(date +%T) ok: the page check fails and says so, exit code 1"
