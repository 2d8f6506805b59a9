#!/usr/bin/env bash
# play-demo-course.sh KELO_SIM COURSE_DIR MOVIES_DIR
# Plays the first rows of the demo course in kelo-sim on a copy of the generated packages: the start scene,
# the opening scenes up to the first mini-procedure, one phrase tick, then Exit. The run must show no
# message box, and every movie that the program hands to the player must be the generator's movie of the
# package that the row loads.
set -euo pipefail
sim=$1 course=$2 movies=$3

home=$(mktemp -d "${TMPDIR:-/tmp}/kelo-demo-play-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir "$home/KELO"
cp "$course"/* "$home/KELO/"

script="$home/play.sim"
{
  echo "clock 2024-03-01 10:00:00"
  echo "start"
  for _ in 1 2 3 4 5 6; do echo 'fscommand "NextBtn"'; done
  echo "wait 1000"
  # Exit asks first, the sitting having moved on; Yes leaves.
  echo "answer yes"
  echo 'fscommand "Exit"'
} >"$script"

trace=$("$sim" --data "$home" "$script")
fail() {
  echo "play-demo-course: $*" >&2
  echo "--- trace ---" >&2
  echo "$trace" >&2
  exit 1
}

if grep '^dialog' <<<"$trace" | grep -qv '^dialog question '; then fail "the run showed a message box"; fi
grep -q '^dialog question .* answer=yes$' <<<"$trace" || fail "Exit did not ask before leaving"

# The start scene, then rows 1 to 6 of the schedule.
expected=()
for p in base1.db base2.db base3.db base4.db base6.db base9.db base14.db; do
  expected+=("$(md5sum <"$movies/$p.swf" | cut -d' ' -f1) $p")
done
mapfile -t actual < <(sed -n 's/^movie "\$DATA\/KELO_Temp.db" md5=\([0-9a-f]*\)\( .*\)\?$/\1/p' <<<"$trace")
((${#actual[@]} == ${#expected[@]})) ||
  fail "${#actual[@]} movies were played, ${#expected[@]} expected"
for i in "${!expected[@]}"; do
  [[ "${actual[$i]}" == "${expected[$i]%% *}" ]] ||
    fail "movie $((i + 1)) is not the generator's movie of ${expected[$i]#* }"
done

grep -q '^setvar "versiontext" ' <<<"$trace" || fail "no version banner"
grep -q '^setvar "delphivartext" ' <<<"$trace" || fail "no phrase in the mini-procedure"
grep -q '^step 7$' <<<"$trace" || fail "the course did not reach step 7"
[[ "$(tail -n 2 <<<"$trace" | head -n 1)" == "exit 0" ]] || fail "the program did not end with exit 0"
echo "play-demo-course: ${#expected[@]} scenes played, no message box"
