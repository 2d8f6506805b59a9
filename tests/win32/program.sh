#!/usr/bin/env bash
# The real Windows program under Wine, from outside: first with no WebView2 runtime and no Flash player
# registered (the information message with what is missing, read back from the box, and exit code 0), then
# with no runtime and the stand-in control registered under the player's class: the start scene is loaded
# (the control is given the path of KELO_Temp.db), the stored settings and the version banner reach the
# control, the window is a maximised stay-on-top popup, a second start ends at once with the running window
# brought to the front, Alt+F4 and the other close requests are refused while the course runs, NextBtn
# moves the course on, and Exit ends the program with the progress file untouched and the temporary movie
# deleted.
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

echo "$(date +%T) == without a WebView2 runtime and without a Flash player"
timeout $step "$wine" reg delete 'HKLM\SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' \
  /f /reg:32 >/dev/null 2>&1 || true
timeout $step "$wine" regsvr32 /u /s "$(winpath "$standin")" >/dev/null 2>&1 || true
timeout 60 "$wine" "$kelo" &
pid=$!
text=$(timeout $step "$wine" "$driver" dialog Information 20000 | tr -d '\r') || fail "no information box"
expected="В системе не установлен Flash Activex. Перейдите на сайт $site в раздел \"Скачать\". Продолжение работы невозможно."
# The specified text, then what is missing and where to get it.
reason="Сцены курса показывает среда выполнения Microsoft Edge WebView2, а на этом компьютере она не установлена. Установите её с сайта Microsoft: https://go.microsoft.com/fwlink/p/?LinkId=2124703 — и запустите программу снова."
[[ $text == "$expected"$'\n\n'"$reason" ]] || fail "information text: '$text', expected '$expected' and '$reason'"
rc=0
wait $pid || rc=$?
((rc == 0)) || fail "exit code $rc without a player"
echo "$(date +%T) ok: the information message with what is missing, and exit code 0"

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

# A second start while KELO runs: it brings the running window to the front and ends; one window, and
# the first run's temporary movie and progress file as they were.
cp "$data/KELO_Temp.db" "$work/movie-before"
rc=0
timeout $step "$wine" "$kelo" || rc=$?
((rc == 0)) || fail "exit code $rc of the second start"
kill -0 $pid 2>/dev/null || fail "the second start ended the first"
[[ $(timeout $step "$wine" "$driver" count | tr -d '\r') == 1 ]] || fail "not one main window after a second start"
[[ $(timeout $step "$wine" "$driver" foreground | tr -d '\r') == 1 ]] || fail "the running window is not in front"
cmp -s "$work/movie-before" "$data/KELO_Temp.db" || fail "the second start changed the temporary movie"
cmp -s "$work/progress-before" "$data/KELO_step.ini" || fail "the second start changed the progress file"
echo "$(date +%T) ok: a second start brings the running window to the front and ends with exit code 0"

# The second request within five seconds asks whether to leave anyway (the escape from a stuck scene):
# answered No, the window stays.
for how in keys syscommand message; do
  timeout $step "$wine" "$driver" close $how || fail "close $how"
done
question=$(timeout $step "$wine" "$driver" no KELO 20000 | tr -d '\r') || fail "no question on the second close request"
[[ $question == "Закрыть KELO?"* ]] || fail "question: '$question'"
sleep 2
kill -0 $pid 2>/dev/null || fail "a close request ended the program"
timeout $step "$wine" "$driver" window 2000 >/dev/null || fail "the window went away on a close request"
echo "$(date +%T) ok: Alt+F4, the system menu's Close and WM_CLOSE are refused (the escape's question answered No)"

echo "fscommand NextBtn" >>"$work/commands.txt"
wait_log "raise \"NextBtn\""
wait_log "$movie" 2
echo "$(date +%T) ok: NextBtn loads the next scene"

echo "fscommand Exit" >>"$work/commands.txt"
# Past the start step, leaving asks first: the part of the procedure since the start is not saved.
question=$(timeout $step "$wine" "$driver" yes KELO 20000 | tr -d '\r') || fail "no question on Exit"
[[ $question == "Выйти из KELO?"* ]] || fail "question: '$question'"
rc=0
wait $pid || rc=$?
((rc == 0)) || fail "exit code $rc after Exit"
grep -q -F "closed" "$work/standin.log" || fail "the player was not closed"
cmp -s "$work/progress-before" "$data/KELO_step.ini" || fail "Exit changed the progress file"
[[ ! -e $data/KELO_Temp.db ]] || fail "the temporary movie was not deleted"
echo "$(date +%T) ok: Exit ends with exit code 0, the progress file untouched and the temporary movie deleted"
