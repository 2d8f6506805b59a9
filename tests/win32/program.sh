#!/usr/bin/env bash
# The real Windows program under Wine, from outside: first with no Flash player registered (the
# information message, read back from the box, and exit code 0), then with the stand-in control registered
# under the player's class: the start scene is loaded (the control is given the path of KELO_Temp.db), the
# stored settings and the version banner reach the control, the window is a maximised stay-on-top popup,
# Alt+F4 and the other close requests are refused while the course runs, NextBtn moves the course on, and
# Exit ends the program with the progress file untouched and the temporary movie deleted.
# (The icon is checked in Win32Test.cpp: Wine does not hand another process a window's icon.)
#   program.sh <kelo.exe> <stand-in.dll> <win_driver.exe> <make_test_course.exe> <work dir> <site address>
# Needs WINEPREFIX (a prefix of its own), DISPLAY, and WINE (the wine64 loader); tools/test-windows.sh
# sets them up.
set -euo pipefail
kelo=$1 standin=$2 driver=$3 course=$4 work=$5 site=$6
wine=${WINE:?WINE names the wine64 loader}
step=30  # seconds any one step may take

pid=
fail() {
  echo "program.sh: FAIL: $*" >&2
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  [[ -f $work/standin.log ]] && { echo "--- stand-in log:" >&2; cat "$work/standin.log" >&2; }
  exit 1
}
winpath() { timeout $step "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
unixpath() { timeout $step "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
# Waits until the stand-in's log has `count` lines matching the pattern.
wait_log() {
  local pattern=$1 count=${2:-1} i
  for ((i = 0; i < step * 10; i++)); do
    if [[ -f $work/standin.log ]] && (($(grep -c -F -- "$pattern" "$work/standin.log" || true) >= count)); then
      return 0
    fi
    sleep 0.1
  done
  fail "the stand-in never logged ${count}x: $pattern"
}

rm -rf "$work"
mkdir -p "$work"

echo "$(date +%T) == without a Flash player"
timeout $step "$wine" regsvr32 /u /s "$(winpath "$standin")" >/dev/null 2>&1 || true
timeout 60 "$wine" "$kelo" &
pid=$!
text=$(timeout $step "$wine" "$driver" dialog Information 20000 | tr -d '\r') || fail "no information box"
expected="В системе не установлен Flash Activex. Перейдите на сайт $site в раздел \"Скачать\". Продолжение работы невозможно."
[[ $text == "$expected" ]] || fail "information text: '$text', expected '$expected'"
rc=0
wait $pid || rc=$?
((rc == 0)) || fail "exit code $rc without a player"
echo "$(date +%T) ok: the information message and exit code 0"

echo "$(date +%T) == with the stand-in control"
timeout $step "$wine" regsvr32 /s "$(winpath "$standin")" || fail "regsvr32 of the stand-in"
data_win=$(timeout $step "$wine" "$course" | tr -d '\r') || fail "the test course could not be written"
data=$(unixpath "$data_win")
[[ -f $data/base1.db ]] || fail "no course in $data"
printf '1\r\n01.01.2024\r\n' >"$data/KELO_step.ini"
cp "$data/KELO_step.ini" "$work/progress-before"
rm -f "$data/KELO_Temp.db"
: >"$work/commands.txt"

KELO_STANDIN_DIR=$(winpath "$work") timeout 120 "$wine" "$kelo" &
pid=$!
state=$(timeout $step "$wine" "$driver" window 20000 | tr -d '\r') || fail "the main window is not shown"
echo "window: $state"
for want in title=KELO popup=1 caption=0 topmost=1 maximised=1; do
  [[ " $state " == *" $want "* ]] || fail "main window: want $want, have $state"
done

movie="movie \"$data_win\\KELO_Temp.db\""
wait_log "$movie"
wait_log "setvar \"versiontext\" \"Пожалуйста, убедитесь в том, что вы используете последнюю версию программы KELO!    Текущая версия - 2.7 Скачать новую версию вы можете с сайта ${site^^}\""
for setting in WMode=Window Playing=true Loop=true Menu=true Quality2=High Scale=ShowAll DeviceFont=false \
  EmbedMovie=false Profile=false ProfilePort=0 SeamlessTabbing=true AllowNetworking=all AllowFullScreen=false; do
  grep -q -F "setting $setting" "$work/standin.log" || fail "stored setting $setting not applied"
done
grep -q -F "movie \"$data_win\\\"" "$work/standin.log" || fail "the player was not emptied with the data folder first"
[[ -f $data/KELO_Temp.db ]] || fail "no temporary movie"
[[ ! -e $data/TempCrupt.tmp ]] || fail "the scratch file was left behind"
echo "$(date +%T) ok: start scene, stored settings and version banner"

# Each alone, more than 5 s after the one before: a second request sooner asks whether to close.
for how in keys syscommand message; do
  timeout $step "$wine" "$driver" close $how || fail "close $how"
  sleep 6
done
kill -0 $pid 2>/dev/null || fail "a close request ended the program"
timeout $step "$wine" "$driver" window 2000 >/dev/null || fail "the window went away on a close request"
echo "$(date +%T) ok: Alt+F4, the system menu's Close and WM_CLOSE are refused"

# A second Alt+F4 within 5 s of a refused one asks; No (the default) keeps the window.
timeout $step "$wine" "$driver" close keys || fail "close keys"
timeout $step "$wine" "$driver" close message || fail "close message"
text=$(timeout $step "$wine" "$driver" answer KELO no 20000 | tr -d '\r') || fail "no question on a second close"
[[ $text == "Закрыть KELO?"* ]] || fail "close question: '$text'"
sleep 2
kill -0 $pid 2>/dev/null || fail "No to the close question ended the program"
echo "$(date +%T) ok: a second close request asks, and No keeps the window"

echo "fscommand NextBtn" >>"$work/commands.txt"
wait_log "raise \"NextBtn\""
wait_log "$movie" 2
echo "$(date +%T) ok: NextBtn loads the next scene"

# The sitting has moved on: Exit asks first; No stays, Yes leaves.
echo "fscommand Exit" >>"$work/commands.txt"
text=$(timeout $step "$wine" "$driver" answer KELO no 20000 | tr -d '\r') || fail "no question on Exit"
[[ $text == "Выйти из KELO?"* ]] || fail "exit question: '$text'"
sleep 2
kill -0 $pid 2>/dev/null || fail "No to the exit question ended the program"
echo "fscommand Exit" >>"$work/commands.txt"
timeout $step "$wine" "$driver" answer KELO yes 20000 >/dev/null || fail "no question on the second Exit"
rc=0
wait $pid || rc=$?
((rc == 0)) || fail "exit code $rc after Exit"
grep -q -F "closed" "$work/standin.log" || fail "the player was not closed"
cmp -s "$work/progress-before" "$data/KELO_step.ini" || fail "Exit changed the progress file"
[[ ! -e $data/KELO_Temp.db ]] || fail "the temporary movie was not deleted"
echo "$(date +%T) ok: Exit ends with exit code 0, the progress file untouched and the temporary movie deleted"
