#!/usr/bin/env bash
# hostile-lines.sh KELO_SIM: script lines and surroundings that kelo-sim must refuse or survive. A malformed
# number is named with its line and line number, a wait past the clock's range is refused, a fixture never
# hangs, a folder that vanishes under a run is an error with exit 2, and under a file-size limit kelo-sim
# goes on as the program does (a failed save is reported, the process is not killed).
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
