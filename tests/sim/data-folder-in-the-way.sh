#!/usr/bin/env bash
# data-folder-in-the-way.sh KELO_SIM: what stands at DATA/KELO (or at DATA) and is no folder is named in a
# clear error, and kelo-sim exits with 2 without running the script.
set -uo pipefail
sim=$1
home=$(mktemp -d "${TMPDIR:-/tmp}/kelo-sim-way-XXXXXX")
trap 'rm -rf "$home"' EXIT
echo "start" >"$home/script.sim"

failures=0
# case name | how to make it | the --data folder | what the error says
while IFS='|' read -r name make data says; do
  rm -rf "$home/data" && mkdir "$home/data"
  (cd "$home/data" && eval "$make")
  out=$("$sim" --data "$home/data$data" "$home/script.sim" 2>&1)
  code=$?
  if [[ $code -ne 2 || $out != *"$says"* || $out == *"terminate called"* ]]; then
    echo "$name: exit $code, output:"
    echo "$out"
    failures=$((failures + 1))
  fi
done <<'CASES'
a file|echo x >KELO||KELO is not a folder
a dangling link|ln -s nowhere KELO||KELO is a link to nothing
a link to a file|echo x >f && ln -s f KELO||KELO is not a folder
a file on the way|echo x >sub|/sub|cannot prepare the data folder
CASES
((failures == 0)) && echo "data-folder-in-the-way: every case named, exit 2"
exit $((failures != 0))
