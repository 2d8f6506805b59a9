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

# Modes: the packages readable by everyone, the keys file by its owner only, whatever the umask.
check "install under umask 077" 0 bash -c 'umask 077 && "$0" "$1" "$2"' "$install" "$course" "$tmp/modes/KELO"
[[ $(stat -c %a "$tmp/modes/KELO/base1.db") == 644 && $(stat -c %a "$tmp/modes/KELO/KELO_keys.ini") == 600 ]] ||
  { echo "FAILED: modes $(stat -c '%n %a' "$tmp/modes/KELO/base1.db" "$tmp/modes/KELO/KELO_keys.ini")" >&2; failures=$((failures + 1)); }

# Only regular files are copied from the source: a link to a private file, a pipe and a folder in a
# package's place are refused with a message, and nothing is installed.
printf 'secret' >"$tmp/private" && chmod 0600 "$tmp/private"
while IFS='|' read -r name make says; do
  rm -rf "$tmp/hostile" "$tmp/home4" && cp -r "$course" "$tmp/hostile" && rm "$tmp/hostile/base7.db"
  (cd "$tmp/hostile" && eval "$make")
  check "a source with $name is refused" 1 timeout 60 "$install" --force "$tmp/hostile" "$tmp/home4/KELO"
  grep -q -- "$says" "$tmp/out" || { echo "FAILED: $name: the message does not say \"$says\"" >&2; cat "$tmp/out" >&2; failures=$((failures + 1)); }
  [[ ! -e "$tmp/home4/KELO/base7.db" && ! -e "$tmp/home4/KELO/KELO_keys.ini" ]] ||
    { echo "FAILED: $name: something was installed" >&2; failures=$((failures + 1)); }
done <<CASES
a link to a private file|ln -s "$tmp/private" base7.db|a link, not a file
a link to a package|ln -s base1.db base7.db|a link, not a file
a named pipe|mkfifo base7.db|not a regular file
a folder|mkdir base7.db|not a regular file
CASES
rm -rf "$tmp/hostile" && cp -r "$course" "$tmp/hostile" && mv "$tmp/hostile/KELO_keys.ini" "$tmp/keys" &&
  ln -s "$tmp/keys" "$tmp/hostile/KELO_keys.ini"
check "a linked keys file is refused" 1 "$install" "$tmp/hostile" "$tmp/home5/KELO"

# A folder where a course file belongs in the data folder is refused, even with --force, and left alone.
check "install for the folder case" 0 "$install" "$course" "$tmp/home6/KELO"
rm "$tmp/home6/KELO/base3.db" && mkdir "$tmp/home6/KELO/base3.db"
check "a folder in a package's place is refused with --force" 1 "$install" --force "$tmp/other" "$tmp/home6/KELO"
grep -q "a folder" "$tmp/out" || { echo "FAILED: the refusal does not name the folder" >&2; failures=$((failures + 1)); }
[[ -d "$tmp/home6/KELO/base3.db" && -z $(ls -A "$tmp/home6/KELO/base3.db") ]] &&
  cmp -s "$course/base1.db" "$tmp/home6/KELO/base1.db" ||
  { echo "FAILED: the refused install changed the data folder" >&2; failures=$((failures + 1)); }

# Stopped part way (a TERM while a file is being copied): the temporary files are removed; those of a run
# killed outright are removed by the next run.
mkdir -p "$tmp/bin"
cat >"$tmp/bin/cp" <<'STANDIN'
#!/usr/bin/env bash
/bin/cp "$@"
kill -TERM "$PPID"
STANDIN
chmod +x "$tmp/bin/cp"
check "an install stopped by TERM fails" 1 env PATH="$tmp/bin:$PATH" "$install" "$course" "$tmp/home7/KELO"
if ls -A "$tmp/home7/KELO" | grep -q .; then echo "FAILED: a stopped install left $(ls -A "$tmp/home7/KELO")" >&2; failures=$((failures + 1)); fi
mkdir -p "$tmp/home8/KELO" && printf 'half' >"$tmp/home8/KELO/.base1.db.Ab12Cd" && printf 'k' >"$tmp/home8/KELO/.KELO_keys.ini.xY34zW"
check "the next run after a kill" 0 "$install" "$course" "$tmp/home8/KELO"
if ls -A "$tmp/home8/KELO" | grep -q '^\.'; then echo "FAILED: stale temporary files kept: $(ls -A "$tmp/home8/KELO")" >&2; failures=$((failures + 1)); fi

# The default data folder is $XDG_DATA_HOME/KELO.
check "default data folder" 0 env XDG_DATA_HOME="$tmp/xdg" "$install" "$course"
check "it is XDG_DATA_HOME/KELO" 0 same_course "$tmp/xdg/KELO"

((failures == 0)) || exit 1
echo "install-course-test: all checks passed"
