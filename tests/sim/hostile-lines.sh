#!/usr/bin/env bash
# hostile-lines.sh KELO_SIM: script lines and surroundings that kelo-sim must refuse or survive. A malformed
# number is named with its line and line number, a wait past the clock's range is refused, a fixture never
# hangs, a folder that vanishes under a run is an error with exit 2, and under a file-size limit kelo-sim
# goes on as the program does (a failed save is reported, the process is not killed). The fixtures act
# only inside the run's folders, never through a link that leaves them, and a script or an expected trace
# that is no regular file is an error with exit 2.
set -uo pipefail
sim=$1
home=$(mktemp -d "${TMPDIR:-/tmp}/kelo-sim-hostile-XXXXXX")
trap 'rm -rf "$home"' EXIT

failures=0
fail() {
  echo "$1: exit $2, output:"
  echo "$3"
  failures=$((failures + 1))
}

# A file and a folder outside the run's folders, which no fixture may reach.
printf 'the user' >"$home/victim" && chmod 0600 "$home/victim"
mkdir "$home/elsewhere"

# case name | script lines (\n between them) | exit code | what the output says
while IFS='|' read -r name lines want says; do
  rm -rf "$home/data" && mkdir "$home/data"
  printf '%b\n' "$lines" >"$home/script.sim"
  out=$(timeout 60 "$sim" --data "$home/data" "$home/script.sim" 2>&1)
  code=$?
  if [[ $code -ne $want || $out != *"$says"* || $out == *"terminate called"* || $out == *"runtime error"* ]]; then
    fail "$name" "$code" "$out"
  fi
done <<'CASES'
a wait of too many digits|course\nstart\nwait 99999999999999999999|2|script.sim:3: not a wait of 0 to 3162240000000 milliseconds: "wait 99999999999999999999"
a wait to the end of the clock|course\nstart\nwait 9223372036854775807|2|script.sim:3: not a wait of 0 to 3162240000000 milliseconds: "wait 9223372036854775807"
a negative wait|course\nstart\nwait -5|2|script.sim:3: not a wait of 0 to 3162240000000 milliseconds: "wait -5"
the longest wait|course\nstart\nwait 3162240000000|0|step 1
a mode that is not octal|course\nchmod KELO_keys.ini 9|2|script.sim:2: not permission bits in octal (0 to 7777): "chmod KELO_keys.ini 9"
a mode too large|course\nchmod KELO_keys.ini 77777|2|script.sim:2: not permission bits in octal (0 to 7777): "chmod KELO_keys.ini 77777"
a umask of letters|umask zz|2|script.sim:1: not a umask in octal (0 to 777): "umask zz"
a lock on a named pipe|fifo p\nlock p\nshow p|0|file p missing
the data folder removed while running|course\nstart\nremove ../KELO\nwait 1000|2|script.sim:4: filesystem error
a write through a link out of the folder|symlink out ../../victim\nwrite out "changed"|2|script.sim:2: out: a link; kelo-sim writes no file through a link
a write through a link beside it|symlink ../out ../victim\nwrite ../out "changed"|2|script.sim:2: ../out: a link; kelo-sim writes no file through a link
a chmod through a link|symlink out ../../victim\nchmod out 777|2|script.sim:2: out: a link; kelo-sim changes no file through a link
a remove of a link removes the link|symlink out ../../victim\nremove out\nshow out|0|file out missing
a show through a link out of the folder|symlink out ../../victim\nshow out|0|file out missing
the course through a link|symlink base1.db ../../victim\ncourse|2|script.sim:2: base1.db: a link; kelo-sim writes no file through a link
a data folder swapped for a link|remove ../KELO\nsymlink ../KELO ../elsewhere\nwrite x "y"|2|KELO: no longer the data folder the run began with
a hard link to a file outside|hardlink out ../../victim|2|is no file name in the data folder or beside it
a write to a named pipe|fifo p\nwrite p "x"|2|script.sim:2: p: a named pipe, not a file
a named pipe at the progress file's name|course\nstart\nfifo KELO_step.ini\nlogoff|0|progress not a regular file
CASES

# Nothing outside the run's folders was reached.
[[ $(cat "$home/victim") == "the user" && $(stat -c %a "$home/victim") == 600 && -z $(ls -A "$home/elsewhere") ]] ||
  fail "the fixtures stay inside" 0 "victim: $(cat "$home/victim") $(stat -c %a "$home/victim"); elsewhere: $(ls -A "$home/elsewhere")"

# A script or an expected trace that is no regular file: exit 2, at once.
rm -rf "$home/data" && mkdir "$home/data" && mkfifo "$home/pipe" && printf 'course\n' >"$home/ok.sim"
while IFS='|' read -r name args says; do
  # shellcheck disable=SC2086 # the arguments are words
  out=$(timeout 60 "$sim" --data "$home/data" $args 2>&1 </dev/null)
  code=$?
  [[ $code -eq 2 && $out == *"$says"* ]] || fail "$name" "$code" "$out"
done <<CASES
a script that is a folder|$home/elsewhere|a folder, not a file
a script that is a device|/dev/zero|not a regular file
a script that is a named pipe|$home/pipe|not a regular file
an expected trace that is a folder|--expect $home/elsewhere $home/ok.sim|a folder, not a file
an expected trace that is a device|--expect /dev/zero $home/ok.sim|not a regular file
an expected trace that is a named pipe|--expect $home/pipe $home/ok.sim|not a regular file
CASES

# Under a file-size limit smaller than a scene: the save of the movie fails and is reported, as in the program.
rm -rf "$home/data" && mkdir "$home/data"
echo course | "$sim" --data "$home/data" >/dev/null
out=$(ulimit -f 0; printf 'start\n' | timeout 60 "$sim" --data "$home/data" 2>&1)
code=$?
[[ $code -eq 0 && $out == *'dialog plain "KELO" "Нет доступа для сохранения файла!"'* ]] ||
  fail "a file-size limit" "$code" "$out"

# A trace that cannot be written is an error, not a silent success.
out=$(printf 'course\nstart\n' | timeout 60 "$sim" --data "$home/data" 2>&1 >/dev/full)
code=$?
[[ $code -eq 2 && $out == *"cannot write the trace"* ]] || fail "a full standard output" "$code" "$out"

((failures == 0)) && echo "hostile-lines: every case refused or survived as it should"
exit $((failures != 0))
