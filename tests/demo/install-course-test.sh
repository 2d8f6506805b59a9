#!/usr/bin/env bash
# install-course-test.sh INSTALL_COURSE COURSE_DIR
# tools/install-course.sh on real folders: a fresh install, a repeat that changes nothing, a different course
# that is refused without --force and replaces the old one with it, a progress file that survives both, and a
# source that lacks a listed package.
set -uo pipefail
install=$1 course=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kelo-install-test-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
data=$tmp/home/KELO
failures=0
check() { # check DESCRIPTION EXPECTED_CODE COMMAND...
  local what=$1 want=$2
  shift 2
  "$@" >"$tmp/out" 2>&1
  local got=$?
  if ((got != want)); then
    echo "FAILED: $what: exit $got, expected $want" >&2
    cat "$tmp/out" >&2
    failures=$((failures + 1))
  fi
}
same_course() { # same_course DIR: DIR holds exactly the files of COURSE_DIR
  for f in "$course"/*; do cmp -s "$f" "$1/$(basename "$f")" || return 1; done
}

check "fresh install" 0 "$install" "$course" "$data"
check "installed course equals the source" 0 same_course "$data"
check "repeat install" 0 "$install" "$course" "$data"
grep -q "already installed" "$tmp/out" || { echo "FAILED: repeat install did not say so" >&2; failures=$((failures + 1)); }

# A different course: one package changed.
cp -r "$course" "$tmp/other"
printf 'x' >>"$tmp/other/base3.db"
printf '13\n01.03.2024\n10:00:00\n' >"$data/KELO_step.ini"
cp "$data/KELO_step.ini" "$tmp/progress"
check "a different course is refused" 1 "$install" "$tmp/other" "$data"
grep -q -- "--force" "$tmp/out" || { echo "FAILED: the refusal does not mention --force" >&2; failures=$((failures + 1)); }
check "the refused install changed nothing" 0 same_course "$data"
check "--force replaces it" 0 "$install" --force "$tmp/other" "$data"
check "the new course is in place" 0 cmp "$tmp/other/base3.db" "$data/base3.db"
check "the progress file is kept" 0 cmp "$tmp/progress" "$data/KELO_step.ini"
if ls -A "$data" | grep -q '^\.'; then echo "FAILED: temporary files left in $data" >&2; failures=$((failures + 1)); fi

# A source without a package that its keys file lists: refused before anything is copied.
cp -r "$course" "$tmp/broken"
rm "$tmp/broken/base7.db"
check "a broken source is refused" 1 "$install" --force "$tmp/broken" "$tmp/home2/KELO"
[[ ! -e "$tmp/home2/KELO/KELO_keys.ini" ]] || { echo "FAILED: a broken course was installed" >&2; failures=$((failures + 1)); }
check "a folder that is no course is refused" 1 "$install" "$tmp/home2" "$tmp/home3/KELO"
check "wrong usage" 2 "$install" --bogus

# The default data folder is $XDG_DATA_HOME/KELO.
check "default data folder" 0 env XDG_DATA_HOME="$tmp/xdg" "$install" "$course"
check "it is XDG_DATA_HOME/KELO" 0 same_course "$tmp/xdg/KELO"

((failures == 0)) || exit 1
echo "install-course-test: all checks passed"
