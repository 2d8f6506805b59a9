#!/usr/bin/env bash
# The real Windows program under Wine with the stand-in WebView2 runtime (tests/win32/standin), registered
# as the runtime's installer registers the real one, from outside:
#   - a registered runtime whose DLL is missing: the no-player message says that the runtime does not start,
#     and the log (stderr and %LOCALAPPDATA%\KELO\kelo.log) why;
#   - that stale machine-wide entry beside a good per-user one: the per-user runtime is used;
#   - the runtime and the Flash control both there: the WebView2 player is the one used; the environment's
#     options, the browser settings, the one origin's filter; the page, its scripts, Ruffle's files, a font
#     and the rewritten movie fetched through the program's resource handler, bytes and headers checked;
#     the version banner arrives by SetVariable; nothing outside what the page may fetch is served; foreign
#     navigation, new windows and permissions are refused; Alt+F4 from inside the page is refused while a
#     scene plays; NextBtn loads the next scene; Exit asks first, in a box that opens after the runtime's
#     message handler has returned (no event of the runtime is raised inside a handler of the program), and
#     ends the program with exit code 0;
#   - at a mini-procedure: the phrases arrive by SetVariable; the ended processes are recovered (the page
#     comes back with the movie and its variables), a renderer that does not answer and a GPU process that
#     exited are logged only, a fourth ending within a minute gives the player up with the message, and
#     Alt+F4 then closes the program with the progress file untouched;
#   - at a mini-procedure, a page that stops answering (no heartbeat): the player is given up with the
#     message, and Alt+F4 then closes the program with the progress file untouched;
#   - a runtime whose environment fails to start, a web view that refuses to register the page's
#     messages, and a page that never comes up: the message that the player is given up; a web view that
#     refuses the process-failure handler: logged with its HRESULT, the scene plays;
#   - started with --remind (the reminder's task): the question comes first, with «Запустить KELO» and
#     «Больше не напоминать»; closing it ends the program, «Больше не напоминать» leaves the mark
#     KELO_no_reminder in the data folder and ends it, «Запустить KELO» starts the course.
#   webview2.sh <kelo.exe> <stand-in runtime dll> <stand-in control dll> <win_driver.exe>
#               <make_test_course.exe> <work dir> <player folder> <site address>
# Needs WINEPREFIX (a prefix of its own), DISPLAY, and WINE (the wine64 loader); tools/test-windows.sh
# sets them up.
set -euo pipefail
kelo=$1 runtime_dll=$2 control=$3 driver=$4 course=$5 work=$6 player=$7 site=$8
wine=${WINE:?WINE names the wine64 loader}
step=30  # seconds any one step may take
key='HKLM\SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
origin=https://kelo.example

pid=
log=$work/webview.log
fail() {
  echo "webview2.sh: FAIL: $*" >&2
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  [[ -f $log ]] && { echo "--- stand-in log (last 80 lines):" >&2; tail -n 80 "$log" >&2; }
  exit 1
}
winpath() { timeout $step "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
unixpath() { timeout $step "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
user_key=${key/HKLM/HKCU}
register() { timeout $step "$wine" reg add "$key" /v EBWebView /t REG_SZ /d "$1" /f /reg:32 >/dev/null 2>&1; }
register_user() {
  timeout $step "$wine" reg add "$user_key" /v EBWebView /t REG_SZ /d "$1" /f /reg:32 >/dev/null 2>&1
}
unregister() {
  timeout $step "$wine" reg delete "$key" /f /reg:32 >/dev/null 2>&1 || true
  timeout $step "$wine" reg delete "$user_key" /f /reg:32 >/dev/null 2>&1 || true
}
trap unregister EXIT
# Waits until the log has `count` lines holding the text.
wait_log() {
  local pattern=$1 count=${2:-1} i
  for ((i = 0; i < step * 10; i++)); do
    if [[ -f $log ]] && (($(grep -c -F -- "$pattern" "$log" || true) >= count)); then
      return 0
    fi
    sleep 0.1
  done
  fail "the stand-in never logged ${count}x: $pattern"
}
# Waits until the program's stderr (its log) has a line holding the text.
wait_stderr() {
  local i
  for ((i = 0; i < step * 10; i++)); do
    grep -q -F -- "$1" "$work/stderr.txt" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the program never logged: $1"
}
has() { grep -q -F -- "$1" "$log" || fail "not in the stand-in's log: $1"; }
hasnt() { ! grep -q -F -- "$1" "$log" || fail "in the stand-in's log: $1"; }
command() { echo "$*" >>"$work/webview-commands.txt"; }
# A fetched file's bytes are the file's, and its headers the shared ones.
fetched_as() {
  local uri=$1 file=$2 type=$3 name
  name=${uri#"$origin"/}
  name=${name//\//_}
  wait_log "fetch $uri 200"
  cmp -s "$work/fetched/$name" "$file" || fail "$uri: not the bytes of $file"
  has "header $uri Content-Type: $type"
  has "header $uri X-Content-Type-Options: nosniff"
  has "header $uri Cache-Control: no-store"
  has "header $uri Content-Length: $(stat -L -c %s "$file")"
}
start() {  # start <mode> <course step> [<start timeout ms>]
  rm -f "$log" "$work/webview-commands.txt"
  rm -rf "$work/fetched"
  : >"$work/webview-commands.txt"
  printf '%s\r\n01.01.2024\r\n' "$2" >"$data/KELO_step.ini"
  cp "$data/KELO_step.ini" "$work/progress-before"
  KELO_STANDIN_DIR=$(winpath "$work") KELO_STANDIN_WEBVIEW=$1 KELO_PLAYER_START_TIMEOUT_MS=${3:-20000} \
    timeout 120 "$wine" "$kelo" 2>"$work/stderr.txt" &
  pid=$!
}
finished() {  # the program ends with exit code 0
  local rc=0
  wait $pid || rc=$?
  pid=
  ((rc == 0)) || fail "exit code $rc"
}

rm -rf "$work"
mkdir -p "$work"
data_win=$(timeout $step "$wine" "$course" | tr -d '\r') || fail "the test course could not be written"
data=$(unixpath "$data_win")
[[ -f $data/base1.db ]] || fail "no course in $data"
expected_start="В системе не установлен Flash Activex. Перейдите на сайт $site в раздел \"Скачать\". Продолжение работы невозможно."

echo "$(date +%T) == a registered runtime without its DLL"
timeout $step "$wine" regsvr32 /u /s "$(winpath "$control")" >/dev/null 2>&1 || true
mkdir -p "$WINEPREFIX/drive_c/kelo-missing-runtime/120.0.2210.91"
register 'C:\kelo-missing-runtime\120.0.2210.91'
rm -f "$data/kelo.log"
start "" 1
text=$(timeout $step "$wine" "$driver" dialog Information 20000 | tr -d '\r') || fail "no information box"
[[ $text == "$expected_start"* ]] || fail "information text: '$text'"
[[ $text == *"Microsoft Edge WebView2 установлена, но не запускается (код ошибки 126)"* ]] ||
  fail "no reason in '$text'"
[[ $text == *"https://go.microsoft.com/fwlink/p/?LinkId=2124703"* ]] || fail "no address in '$text'"
finished
skipped='kelo-missing-runtime\120.0.2210.91\EBWebView\x64\EmbeddedBrowserWebView.dll is missing'
grep -q -F "$skipped" "$work/stderr.txt" || fail "stderr does not say why: $(cat "$work/stderr.txt")"
grep -q -F "kelo: the WebView2 runtime in C:\kelo-missing-runtime" "$data/kelo.log" ||
  fail "kelo.log does not say why: $(cat "$data/kelo.log" 2>&1)"
echo "$(date +%T) ok: the message says the runtime does not start, the log why, exit code 0"

echo "$(date +%T) == the runtime for the user beside the stale one of the machine, and the Flash control: the WebView2 player"
runtime_dir=$WINEPREFIX/drive_c/kelo-webview2/120.0.2210.91
mkdir -p "$runtime_dir/EBWebView/x64"
cp "$runtime_dll" "$runtime_dir/EBWebView/x64/EmbeddedBrowserWebView.dll"
register_user 'C:\kelo-webview2\120.0.2210.91'
timeout $step "$wine" regsvr32 /s "$(winpath "$control")" || fail "regsvr32 of the stand-in control"
rm -f "$work/standin.log"
start "" 1
state=$(timeout $step "$wine" "$driver" window 20000 | tr -d '\r') || fail "the main window is not shown"
echo "window: $state"
wait_log 'post {"kind":"ready","ruffle":true}'
[[ ! -e $work/standin.log ]] || fail "the Flash control was created although the runtime is there"
grep -q -F "$skipped" "$work/stderr.txt" || fail "the stale machine entry was not skipped: $(cat "$work/stderr.txt")"
hasnt "refused ICoreWebView2"  # every handler answered the SDK's IID of its interface
grep -q -F 'WebView2 runtime 120.0.2210.91 in C:\kelo-webview2\120.0.2210.91 (HKCU\' "$work/stderr.txt" ||
  fail "not the user's runtime: $(cat "$work/stderr.txt")"
has "entry one=1 runtime=0 folder=C:\\users\\"
grep -q -F "\\AppData\\Local\\KELO\\WebView2" "$log" || fail "the user data folder is not %LOCALAPPDATA%\\KELO\\WebView2"
has "option arguments=--autoplay-policy=no-user-gesture-required"
has "option language=ru-RU"
has "option target=97.0.0.0"
has "call ICoreWebView2Environment.CreateCoreWebView2Controller hwnd=window"
for setting in put_IsScriptEnabled\ 1 put_IsWebMessageEnabled\ 1 put_AreDefaultScriptDialogsEnabled\ 0 \
  put_IsStatusBarEnabled\ 0 put_AreDevToolsEnabled\ 0 put_AreDefaultContextMenusEnabled\ 0 \
  put_AreHostObjectsAllowed\ 0 put_IsZoomControlEnabled\ 0 put_IsBuiltInErrorPageEnabled\ 0 \
  put_AreBrowserAcceleratorKeysEnabled\ 0 put_IsPinchZoomEnabled\ 0; do
  has "call ICoreWebView2Settings.$setting"
done
has "call ICoreWebView2.AddWebResourceRequestedFilter $origin/* 0"
has "call ICoreWebView2Controller.put_DefaultBackgroundColor A=255"
has "call ICoreWebView2Controller.put_IsVisible 1"
client=$(sed -n 's/.* client=\([0-9]*\)x\([0-9]*\).*/\1,\2/p' <<<"$state")
wait_log "call ICoreWebView2Controller.put_Bounds 0,0,$client"
wait_log "call ICoreWebView2Controller.MoveFocus 0"
has "navigation $origin/player.html goes on"
fetched_as "$origin/player.html" "$player/player.html" "text/html; charset=utf-8"
has "header $origin/player.html Content-Security-Policy: default-src 'none'; script-src 'self' 'wasm-unsafe-eval'"
for script in $(grep -o '<script src="[^"]*"' "$player/player.html" | sed 's/<script src="//; s/"$//'); do
  fetched_as "$origin/$script" "$player/$script" "text/javascript; charset=utf-8"
  ! grep -q -F "header $origin/$script Content-Security-Policy" "$log" || fail "$script carries the page's policy"
done
echo "$(date +%T) ok: options, settings, the origin's filter, bounds, focus; the page and its scripts"

wait_log "load id=1 url=$origin/movie/1.swf bridged=true readyCommand=kelo.bridge.ready"
wait_log "movie 1 bytes="
has "signature=FWS"
fetched="$work/fetched/movie_1.swf"
temp=$data/KELO_Temp.db
(($(stat -c %s "$fetched") > $(stat -c %s "$temp"))) || fail "the movie served is not the rewritten one"
has "header $origin/movie/1.swf Content-Type: application/x-shockwave-flash"
has "header $origin/movie/1.swf X-Content-Type-Options: nosniff"
wait_log "setvar \"versiontext\" \"Пожалуйста, убедитесь в том, что вы используете последнюю версию программы KELO!    Текущая версия - 2.7 Скачать новую версию вы можете с сайта ${site^^}\" id=1"
has "config {\"allowScriptAccess\":true"
echo "$(date +%T) ok: the start scene rewritten and served, the version banner by SetVariable"

for file in "$player"/ruffle/*.js "$player"/ruffle/*.wasm; do
  name=$(basename "$file")
  [[ $name == *.map ]] && continue
  command "fetch $origin/ruffle/$name"
done
command "fetch $origin/fonts/DejaVuSans.ttf"
for file in "$player"/ruffle/*.js; do fetched_as "$origin/ruffle/$(basename "$file")" "$file" "text/javascript; charset=utf-8"; done
for file in "$player"/ruffle/*.wasm; do fetched_as "$origin/ruffle/$(basename "$file")" "$file" "application/wasm"; done
fetched_as "$origin/fonts/DejaVuSans.ttf" "$player/fonts/DejaVuSans.ttf" "font/ttf"
echo "$(date +%T) ok: Ruffle's files and a font, bytes and headers"

for uri in "$origin/player.html" "$origin/movie/1.swf" "$origin/movie/2.swf" "$origin/ruffle/../player.html" \
  "$origin/fonts/../../KELO_Temp.db" "$origin/KELO_step.ini" "https://other.example/player.html" \
  "https://kelo.example.org/player.html"; do
  command "fetch-any $uri"
  wait_log "fetch $uri 404"
done
command "fetch https://other.example/x.js"
wait_log "fetch https://other.example/x.js unfiltered"
echo "$(date +%T) ok: nothing else is served (the page once, the movie once per load, no other address)"

command "navigate https://evil.example/"
command "navigate file:///C:/windows/win.ini"
command "navigate $origin/player.html"
command "newwindow https://evil.example/popup"
command "permission 1"
command "message https://evil.example/ {\"kind\":\"fscommand\",\"id\":1,\"command\":\"Exit\",\"args\":\"\"}"
wait_log "navigation https://evil.example/ cancelled"
wait_log "navigation file:///C:/windows/win.ini cancelled"
wait_log "navigation $origin/player.html cancelled"
wait_log "newwindow https://evil.example/popup handled"
wait_log "permission 1 state=2"
wait_log "post {\"kind\":\"fscommand\",\"id\":1,\"command\":\"Exit\""
grep -q "a message from https://evil.example/ was ignored" "$work/stderr.txt" || fail "a foreign message was used"
command "key 115 2"
wait_log "key 115 2 handled"
sleep 1
kill -0 $pid 2>/dev/null || fail "Alt+F4 or a foreign message ended the program while a scene plays"
echo "$(date +%T) ok: navigation away, new windows, permissions, foreign messages and Alt+F4 refused"

command "fscommand NextBtn"
wait_log "blank"
wait_log "load id=2 url=$origin/movie/2.swf"
wait_log "movie 2 bytes="
echo "$(date +%T) ok: NextBtn loads the next scene"
command "fscommand Exit"
command "probe"
# Past the start step, leaving asks first: the part of the procedure since the start is not saved. The
# question is a modal box of the program's answer to a page message: it opens once the runtime's handler of
# that message has returned, and the page's heartbeats go on meanwhile without entering a handler twice.
wait_log "probe: a box is open"
has "probe: a box is open, handlers running=0"
# A page message that comes while the box is open is handled inside the box's loop, as a command during
# any of the program's boxes is.
command "fscommand NextBtn"
wait_log "load id=3 url=$origin/movie/3.swf"
question=$(timeout $step "$wine" "$driver" yes KELO 20000 | tr -d '\r') || fail "no question on Exit"
[[ $question == "Выйти из KELO?"* ]] || fail "question: '$question'"
finished
has "closed"
hasnt "unimplemented"
hasnt "re-entered"
cmp -s "$work/progress-before" "$data/KELO_step.ini" || fail "Exit changed the progress file"
echo "$(date +%T) ok: Exit ends with exit code 0; no slot the program called is missing from the stand-in"

echo "$(date +%T) == a mini-procedure, failing processes"
timeout $step "$wine" regsvr32 /u /s "$(winpath "$control")" >/dev/null 2>&1 || true
start "" 6
timeout $step "$wine" "$driver" window 20000 >/dev/null || fail "the main window is not shown"
wait_log "load id=2 "
wait_log "setvar \"delphivartext\"" 2
echo "$(date +%T) ok: the phrases arrive by SetVariable"
command "processfailed 1"
wait_log "call ICoreWebView2.Navigate" 2
wait_log 'post {"kind":"ready","ruffle":true}' 2
wait_log "load id=2 " 2
command "processfailed 0"
wait_log "entry one=1" 2
wait_log 'post {"kind":"ready","ruffle":true}' 3
wait_log "load id=2 " 3
wait_log "movie 2 bytes=" 3
# A renderer that is merely busy is the page watch's to judge, and the runtime starts a GPU process again
# by itself: neither reloads the page nor counts as an ending of it.
command "processfailed 2"
command "processfailed 6"
wait_stderr "a web process failed: helper process exited (the GPU process exited, kind 6)"
grep -q -F "a web process failed: renderer unresponsive (the page's renderer does not answer, kind 2)" "$work/stderr.txt" ||
  fail "stderr: $(cat "$work/stderr.txt")"
phrases=$(grep -c -F 'setvar "delphivartext"' "$log")
wait_log 'setvar "delphivartext"' $((phrases + 2))
(($(grep -c -F "call ICoreWebView2.Navigate" "$log") == 3)) || fail "the page was loaded again"
(($(grep -c -F "entry one=1" "$log") == 2)) || fail "the runtime was started again"
command "processfailed 1"
wait_log "call ICoreWebView2.Navigate" 4
wait_log 'post {"kind":"ready","ruffle":true}' 4
wait_log "load id=2 " 4
echo "$(date +%T) ok: three endings recovered (the page reloaded, the browser started again), the scene back;"
echo "$(date +%T)     an unresponsive renderer and a GPU process logged only"
command "processfailed 1"
text=$(timeout $step "$wine" "$driver" dialog KELO 20000 | tr -d '\r') || fail "no message when the player is given up"
[[ $text == "Проигрыватель Flash несколько раз подряд завершился с ошибкой. Сцены курса не могут быть показаны."* ]] ||
  fail "message: '$text'"
wait_log "closed"
timeout $step "$wine" "$driver" close keys || fail "close keys"
finished
cmp -s "$work/progress-before" "$data/KELO_step.ini" || fail "the progress file changed"
hasnt "unimplemented"
echo "$(date +%T) ok: the fourth failure gives up with the message, Alt+F4 closes, nothing saved"

echo "$(date +%T) == a mini-procedure, the page stops answering"
start "" 6
timeout $step "$wine" "$driver" window 20000 >/dev/null || fail "the main window is not shown"
wait_log 'post {"kind":"shown","id":2}'
command "hang"
wait_log "page hangs"
# The page may be silent for 15 s before the player is given up.
text=$(timeout 60 "$wine" "$driver" dialog KELO 45000 | tr -d '\r') || fail "no message when the page went silent"
[[ $text == "Проигрыватель Flash перестал отвечать. Сцены курса не могут быть показаны."* ]] || fail "message: '$text'"
wait_log "closed"
timeout $step "$wine" "$driver" close keys || fail "close keys"
finished
grep -q "the Flash player is given up: the page stopped answering" "$work/stderr.txt" ||
  fail "stderr: $(cat "$work/stderr.txt")"
cmp -s "$work/progress-before" "$data/KELO_step.ini" || fail "the progress file changed"
hasnt "unimplemented"
echo "$(date +%T) ok: a silent page gives up with the message, Alt+F4 closes, nothing saved"

echo "$(date +%T) == a runtime whose environment fails"
start fail-environment 1
text=$(timeout $step "$wine" "$driver" dialog KELO 20000 | tr -d '\r') || fail "no message"
[[ $text == "Проигрыватель Flash не запустился. Сцены курса не могут быть показаны."* ]] ||
  fail "message: '$text'"
timeout $step "$wine" "$driver" close keys || fail "close keys"
finished
grep -q "the WebView2 runtime did not start: 0x80070002" "$work/stderr.txt" || fail "stderr: $(cat "$work/stderr.txt")"
echo "$(date +%T) ok: the player is given up with the runtime's error, Alt+F4 closes"

echo "$(date +%T) == a web view that refuses the page's messages"
start refuse-view-slot-34 1
text=$(timeout $step "$wine" "$driver" dialog KELO 20000 | tr -d '\r') || fail "no message"
[[ $text == "Проигрыватель Flash не запустился. Сцены курса не могут быть показаны."* ]] || fail "message: '$text'"
wait_log "closed"
timeout $step "$wine" "$driver" close keys || fail "close keys"
finished
grep -q -F "WebView2 add_WebMessageReceived failed: 0x80004002" "$work/stderr.txt" || fail "stderr: $(cat "$work/stderr.txt")"
grep -q -F "the web view refused add_WebMessageReceived" "$work/stderr.txt" || fail "stderr: $(cat "$work/stderr.txt")"
hasnt "navigation $origin/player.html"
echo "$(date +%T) ok: the refused registration is logged with its HRESULT, the player given up, Alt+F4 closes"

echo "$(date +%T) == a web view that refuses the process-failure handler"
start refuse-view-slot-25 1
wait_log 'post {"kind":"shown","id":1}'
grep -q -F "WebView2 add_ProcessFailed failed: 0x80004002" "$work/stderr.txt" || fail "stderr: $(cat "$work/stderr.txt")"
command "fscommand Exit"
finished
echo "$(date +%T) ok: a registration the page can do without is logged, the scene plays, Exit ends it"

echo "$(date +%T) == a page that never comes up"
start never-ready 1 3000
text=$(timeout $step "$wine" "$driver" dialog KELO 20000 | tr -d '\r') || fail "no message"
[[ $text == "Проигрыватель Flash не запустился. Сцены курса не могут быть показаны."* ]] || fail "message: '$text'"
wait_log "closed"
timeout $step "$wine" "$driver" close keys || fail "close keys"
finished
grep -q "the page did not load in time" "$work/stderr.txt" || fail "stderr: $(cat "$work/stderr.txt")"
echo "$(date +%T) ok: the player is given up after the start timeout, Alt+F4 closes"

# The reminder's task starts the program with --remind: its question, with the buttons of its own.
remind() {
  rm -f "$log" "$work/webview-commands.txt"
  : >"$work/webview-commands.txt"
  printf '1\r\n01.01.2024\r\n' >"$data/KELO_step.ini"
  KELO_STANDIN_DIR=$(winpath "$work") timeout 120 "$wine" "$kelo" --remind 2>"$work/stderr.txt" &
  pid=$!
}
question_is() {  # the question's text and, when given, its buttons' labels
  [[ ${1%%$'\n'*} == "Можно продолжить курс KELO"* ]] || fail "question: '$1'"
  [[ -z ${2:-} || ${1#*$'\n'} == "$2" ]] || fail "the question's buttons: '${1#*$'\n'}'"
}

echo "$(date +%T) == started by the reminder's task, the user does not go on now"
remind
text=$(timeout $step "$wine" "$driver" dismiss KELO 20000 | tr -d '\r') || fail "no question when started to remind"
question_is "$text"
finished
[[ ! -e $log ]] || fail "the player was started although the user closed the question"
[[ ! -e $data/KELO_no_reminder ]] || fail "closing the question turned the reminders off"
echo "$(date +%T) ok: the reminder asks first; closing the question ends the program with exit code 0, nothing started"

echo "$(date +%T) == started by the reminder's task: «Больше не напоминать»"
remind
text=$(timeout $step "$wine" "$driver" press KELO "Больше не напоминать" 20000 | tr -d '\r') ||
  fail "no «Больше не напоминать» in the question"
question_is "$text" "Запустить KELO | Больше не напоминать"
finished
[[ ! -e $log ]] || fail "the player was started although the user turned the reminders off"
[[ -f $data/KELO_no_reminder ]] || fail "no mark KELO_no_reminder in the data folder $data"
! grep -q "reminder:" "$work/stderr.txt" || fail "stderr: $(cat "$work/stderr.txt")"
echo "$(date +%T) ok: «Больше не напоминать» leaves the mark every later close reads, exit code 0, nothing started"
rm -f "$data/KELO_no_reminder"

echo "$(date +%T) == started by the reminder's task: «Запустить KELO»"
remind
text=$(timeout $step "$wine" "$driver" press KELO "Запустить KELO" 20000 | tr -d '\r') ||
  fail "no «Запустить KELO» in the question"
question_is "$text" "Запустить KELO | Больше не напоминать"
timeout $step "$wine" "$driver" window 20000 >/dev/null || fail "the main window is not shown after «Запустить KELO»"
wait_log 'post {"kind":"ready","ruffle":true}'
command "fscommand Exit"
finished
[[ ! -e $data/KELO_no_reminder ]] || fail "«Запустить KELO» turned the reminders off"
echo "$(date +%T) ok: «Запустить KELO» starts the course; Exit ends it with exit code 0"
