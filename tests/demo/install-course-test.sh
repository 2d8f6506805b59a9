#!/usr/bin/env bash
# install-course-test.sh INSTALL_COURSE COURSE_DIR
# tools/install-course.sh on real folders: a fresh install, a repeat that changes nothing, a different course
# that is refused without --force and replaces the old one with it, a progress file that survives both, a
# source that lacks a listed package, the repair of a damaged course, the data folder's lock, and the
# user's own files that it never removes.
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

# A different course: another keys file (here one more comment line) and one package changed.
cp -r "$course" "$tmp/other"
printf 'x' >>"$tmp/other/base3.db"
printf '# another course\n' >>"$tmp/other/KELO_keys.ini"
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
mkdir -p "$tmp/home8/KELO" && printf 'half' >"$tmp/home8/KELO/.kelo-install.4242.Ab12Cd34" &&
  printf 'k' >"$tmp/home8/KELO/.kelo-install.77.xY34zW56"
# The user's own files, some named like the temporary files of other programs: never touched.
for own in .KELO_keys.ini.backup .base2.db.old001 .base1.db.Ab12Cd notes.txt .kelo-installer-notes; do
  printf 'mine' >"$tmp/home8/KELO/$own"
done
check "the next run after a kill" 0 "$install" "$course" "$tmp/home8/KELO"
if ls -A "$tmp/home8/KELO" | grep -q '^\.kelo-install\.'; then echo "FAILED: stale temporary files kept: $(ls -A "$tmp/home8/KELO")" >&2; failures=$((failures + 1)); fi
for own in .KELO_keys.ini.backup .base2.db.old001 .base1.db.Ab12Cd notes.txt .kelo-installer-notes; do
  [[ $(cat "$tmp/home8/KELO/$own" 2>/dev/null) == mine ]] ||
    { echo "FAILED: the user's own file $own was removed or changed" >&2; failures=$((failures + 1)); }
done
check "a repeat keeps the user's files too" 0 "$install" "$course" "$tmp/home8/KELO"
[[ -f "$tmp/home8/KELO/.base2.db.old001" ]] || { echo "FAILED: a repeat removed .base2.db.old001" >&2; failures=$((failures + 1)); }

# Repair: an installed course with one thing wrong is put right without --force, says what it did, leaves
# the progress file as it was, and a run after that finds it whole.
while IFS='|' read -r name damage says; do
  rm -rf "$tmp/repair" && mkdir -p "$tmp/repair"
  "$install" "$course" "$tmp/repair/KELO" >/dev/null 2>&1
  printf '13\r\n01.03.2024 10:00:00\r\n' >"$tmp/repair/KELO/KELO_step.ini"
  touch -d '2024-03-01 10:00:00' "$tmp/repair/KELO/KELO_step.ini"
  (cd "$tmp/repair/KELO" && eval "$damage")
  check "repair: $name" 0 "$install" "$course" "$tmp/repair/KELO"
  grep -q -- "$says" "$tmp/out" || { echo "FAILED: repair: $name: does not say \"$says\"" >&2; cat "$tmp/out" >&2; failures=$((failures + 1)); }
  if grep -q "already installed" "$tmp/out"; then echo "FAILED: repair: $name: said \"already installed\"" >&2; failures=$((failures + 1)); fi
  check "repair: $name: the course is whole" 0 same_course "$tmp/repair/KELO"
  for f in "$tmp/repair/KELO"/*.db "$tmp/repair/KELO/KELO_keys.ini"; do
    [[ -f "$f" && ! -L "$f" ]] || { echo "FAILED: repair: $name: $f is no regular file" >&2; failures=$((failures + 1)); }
  done
  [[ $(stat -c %a "$tmp/repair/KELO/base1.db") == 644 && $(stat -c %a "$tmp/repair/KELO/KELO_keys.ini") == 600 ]] ||
    { echo "FAILED: repair: $name: modes $(stat -c '%n %a' "$tmp/repair/KELO/base1.db" "$tmp/repair/KELO/KELO_keys.ini")" >&2; failures=$((failures + 1)); }
  [[ $(cat "$tmp/repair/KELO/KELO_step.ini") == $'13\r\n01.03.2024 10:00:00\r' &&
    $(stat -c %Y "$tmp/repair/KELO/KELO_step.ini") == $(date -d '2024-03-01 10:00:00' +%s) ]] ||
    { echo "FAILED: repair: $name: the progress file was touched" >&2; failures=$((failures + 1)); }
  if ls -A "$tmp/repair/KELO" | grep -q '^\.'; then echo "FAILED: repair: $name: left $(ls -A "$tmp/repair/KELO")" >&2; failures=$((failures + 1)); fi
  check "repair: $name: then whole" 0 "$install" "$course" "$tmp/repair/KELO"
  grep -q "already installed" "$tmp/out" || { echo "FAILED: repair: $name: the run after it did not find the course whole" >&2; cat "$tmp/out" >&2; failures=$((failures + 1)); }
done <<CASES
a read-only package|chmod 0444 base3.db|base3.db: permissions restored to 0644
every file read-only|chmod 0444 ./*.db KELO_keys.ini|KELO_keys.ini: permissions restored to 0600
a package without its owner's write bit|chmod 0044 base9.db|base9.db: permissions restored
a missing package|rm base7.db|base7.db: copied again
a truncated package|truncate -s 100 base4.db|base4.db: copied again
a package with other bytes|printf x >>base6.db|base6.db: copied again
a link in a package's place|mv base2.db ../base2.db; ln -s ../base2.db base2.db|base2.db: copied again
a missing keys file|rm KELO_keys.ini|KELO_keys.ini: copied again
CASES

# While KELO holds the data folder's lock (flock on the folder), nothing is changed and the user is told.
rm -rf "$tmp/locked" && "$install" "$course" "$tmp/locked/KELO" >/dev/null 2>&1 && rm "$tmp/locked/KELO/base7.db"
exec {held}<"$tmp/locked/KELO"
flock -x "$held"
check "a locked data folder is left alone" 1 "$install" "$course" "$tmp/locked/KELO"
grep -q "KELO is running" "$tmp/out" || { echo "FAILED: the lock's message: $(cat "$tmp/out")" >&2; failures=$((failures + 1)); }
[[ ! -e "$tmp/locked/KELO/base7.db" ]] || { echo "FAILED: a locked course was changed" >&2; failures=$((failures + 1)); }
exec {held}<&-
check "repaired once the lock is gone" 0 "$install" "$course" "$tmp/locked/KELO"
check "and whole" 0 same_course "$tmp/locked/KELO"

# The tool's own name in its messages and its help.
check "help" 0 "$install" --help
grep -q '^Usage: kelo-install-course' "$tmp/out" || { echo "FAILED: the help does not name kelo-install-course" >&2; failures=$((failures + 1)); }
check "wrong usage names the tool" 2 "$install" --bogus
grep -q '^kelo-install-course: unknown option --bogus' "$tmp/out" || { echo "FAILED: $(cat "$tmp/out")" >&2; failures=$((failures + 1)); }
if grep -rq 'install-course\.sh' "$tmp/out"; then echo "FAILED: the tool calls itself install-course.sh" >&2; failures=$((failures + 1)); fi

# A data folder this user cannot write to (root writes everywhere, so only for others).
if ((EUID != 0)); then
  mkdir -p "$tmp/readonly/KELO" && chmod 0555 "$tmp/readonly/KELO"
  check "a read-only data folder" 1 "$install" "$course" "$tmp/readonly/KELO"
  grep -q "not writable" "$tmp/out" || { echo "FAILED: the read-only folder's message: $(cat "$tmp/out")" >&2; failures=$((failures + 1)); }
  chmod 0755 "$tmp/readonly/KELO"
fi

# The default data folder is $XDG_DATA_HOME/KELO.
check "default data folder" 0 env XDG_DATA_HOME="$tmp/xdg" "$install" "$course"
check "it is XDG_DATA_HOME/KELO" 0 same_course "$tmp/xdg/KELO"

((failures == 0)) || exit 1
echo "install-course-test: all checks passed"
