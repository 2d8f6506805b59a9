#!/usr/bin/env bash
# kelo-install-course: copies a KELO course (the scene packages and KELO_keys.ini) into a data folder, or
# repairs the one there. Installed as kelo-install-course; tools/install-course.sh in the source tree.
#   kelo-install-course [--force] [SOURCE_DIR] [DATA_DIR]
set -euo pipefail

prog=kelo-install-course

usage() {
  cat <<'EOF'
Usage: kelo-install-course [--force] [SOURCE_DIR] [DATA_DIR]

Copies a KELO course, the keys file KELO_keys.ini and every scene package that it lists, into DATA_DIR,
the folder the program reads its course from, or repairs the course already there.

  SOURCE_DIR  the course to copy (default: the installed demo course, share/kelo/demo-course/ beside this
              script's folder, or else the demo course of the build tree, build/demo-course/)
  DATA_DIR    the data folder (default: ${XDG_DATA_HOME:-$HOME/.local/share}/KELO/), created when missing
  --force     replace a different course that is already in DATA_DIR

The progress file KELO_step.ini is never copied, replaced or removed, so an existing course keeps its step.
Run on the same course again, it checks each course file: there, a regular file of this user, readable
and writable by its owner (installed 0644, the keys file 0600) and the same bytes as the source; it
restores the permissions, copies again what is missing or differs, and says what it did. A course that was
already whole is left as it is. A course with another keys file is a different course: it is never
replaced without --force. Each file is copied under a temporary name (.kelo-install.PID.RANDOM) and
renamed into place once all have been copied; only such files are ever removed, those of a run cut short
included. Only regular files are copied: a link, a folder or anything else in the source in a course
file's place is refused, and so is a folder (or anything but a file) in DATA_DIR where a course file
belongs, even with --force. While it works it holds the data folder's lock, the one a running KELO holds,
so a course that KELO is playing is never changed.
Exit codes: 0 installed, repaired or already there, 1 failure, 2 wrong usage.
EOF
}

fail() {
  echo "$prog: $*" >&2
  exit 1
}

force=0
operands=()
for arg in "$@"; do
  case "$arg" in
  --force) force=1 ;;
  -h | --help)
    usage
    exit 0
    ;;
  -*)
    echo "$prog: unknown option $arg" >&2
    usage >&2
    exit 2
    ;;
  *) operands+=("$arg") ;;
  esac
done
if ((${#operands[@]} > 2)); then
  echo "$prog: too many operands" >&2
  usage >&2
  exit 2
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
keys_name=KELO_keys.ini

if ((${#operands[@]} >= 1)); then
  source_dir=${operands[0]}
else
  source_dir=
  for candidate in "$here/../share/kelo/demo-course" "$here/../build/demo-course"; do
    if [[ -f "$candidate/$keys_name" ]]; then
      source_dir=$(cd "$candidate" && pwd)
      break
    fi
  done
  [[ -n "$source_dir" ]] ||
    fail "no demo course found (looked in $here/../share/kelo/demo-course and $here/../build/demo-course); build it first (cmake --build build) or name a course folder"
fi
data_dir=${operands[1]:-${XDG_DATA_HOME:-$HOME/.local/share}/KELO}

[[ -d "$source_dir" ]] || fail "$source_dir: not a folder"
[[ -f "$source_dir/$keys_name" ]] || fail "$source_dir: no $keys_name there, so it is not a KELO course"

# The packages that the keys file lists: NAME=KEY lines, blank lines and # comments skipped.
packages=()
while IFS= read -r line || [[ -n "$line" ]]; do
  line=${line%$'\r'}
  line=${line#$'\xEF\xBB\xBF'}
  [[ -z "$line" || "$line" == \#* ]] && continue
  [[ "$line" == *=* ]] || fail "$source_dir/$keys_name: malformed line (no \"=\"): $line"
  name=${line%%=*}
  [[ -n "$name" && "$name" != */* && "$name" != . && "$name" != .. ]] ||
    fail "$source_dir/$keys_name: not a bare file name: $name"
  [[ "$name" != KELO_step.ini ]] || fail "$source_dir/$keys_name: lists the progress file KELO_step.ini"
  packages+=("$name")
done <"$source_dir/$keys_name"
((${#packages[@]})) || fail "$source_dir/$keys_name lists no packages"
# Only regular files: a link could copy a private file from anywhere into the data folder for all to read.
for f in "$keys_name" "${packages[@]}"; do
  if [[ -L "$source_dir/$f" ]]; then
    fail "$source_dir/$f: a link, not a file; only regular files are copied (copy the file itself there)"
  elif [[ ! -e "$source_dir/$f" ]]; then
    fail "$source_dir: the package $f that $keys_name lists is missing"
  elif [[ ! -f "$source_dir/$f" ]]; then
    fail "$source_dir/$f: not a regular file (a folder, a pipe or a device); only regular files are copied"
  fi
done

# Source and destination the same folder: nothing to do.
if [[ -d "$data_dir" && "$(cd "$source_dir" && pwd -P)" == "$(cd "$data_dir" && pwd -P)" ]]; then
  echo "$prog: $data_dir already is the course folder"
  exit 0
fi

mkdir -p "$data_dir" || fail "$data_dir: cannot create the folder"
[[ -d "$data_dir" ]] || fail "$data_dir: not a folder"
[[ -w "$data_dir" ]] ||
  fail "$data_dir: the folder is not writable (a read-only folder or file system); KELO needs a writable data folder: make it writable (chmod u+w) or name another DATA_DIR"

# The data folder's lock, as KELO takes it (flock on the folder itself), held until this script ends: a
# running KELO's course is never changed under it, and no KELO starts on a half-installed one.
exec {lock_fd}<"$data_dir" || fail "$data_dir: cannot open the folder to lock it"
flock -n -x "$lock_fd" ||
  fail "$data_dir: KELO is running on this course (its folder is locked); close KELO and run again"

files=("${packages[@]}" "$keys_name") # the keys file last: it announces the course
temp_prefix=.kelo-install.

# Temporary files that a run stopped by force left behind: no other run holds the lock now, so each of
# them is stale. Nothing else is ever removed; a user's own ".NAME.backup" stays the user's.
for stale in "$data_dir/$temp_prefix"*; do
  [[ -f "$stale" && ! -L "$stale" ]] && rm -f -- "$stale"
done

mode_of() { if [[ "$1" == "$keys_name" ]]; then echo 0600; else echo 0644; fi; }

# The same course: its keys file is there, a regular file equal to the source's. A package of the same
# course that differs is damaged and is copied again; a file of another course only with --force.
same_course=0
if [[ -f "$data_dir/$keys_name" && ! -L "$data_dir/$keys_name" ]] &&
  cmp -s "$source_dir/$keys_name" "$data_dir/$keys_name"; then
  same_course=1
fi
course_there=0 # any course file there: what is copied repairs that course
for f in "${files[@]}"; do
  [[ -e "$data_dir/$f" || -L "$data_dir/$f" ]] && course_there=1
done

to_copy=()   # files to copy from the source
why_copy=()  # for each, what was wrong with it
to_chmod=()  # files whose permissions are restored
differing=() # files of another course
for f in "${files[@]}"; do
  dest=$data_dir/$f
  if [[ -L "$dest" ]]; then
    # KELO plays regular files only: a link is replaced by the file itself.
    if [[ -f "$dest" ]] && cmp -s "$source_dir/$f" "$dest"; then
      why="was a link"
    elif ((same_course)) || [[ ! -e "$dest" ]]; then
      why="was a link to something else"
    else
      differing+=("$f")
      why="was a link to another course's file"
    fi
  elif [[ -e "$dest" && ! -f "$dest" ]]; then
    fail "$dest: a folder (or something else that is no file) stands where the course file $f belongs; nothing was changed. Move it away and run again."
  elif [[ ! -e "$dest" ]]; then
    why="was missing"
  elif ! cmp -s "$source_dir/$f" "$dest" 2>/dev/null; then
    if [[ "$f" == "$keys_name" ]] || ((!same_course)); then differing+=("$f"); fi
    why="differed from the source"
  elif [[ ! -O "$dest" ]]; then
    # Another user's file: its permissions are not this user's to restore, so a copy of their own.
    why="belonged to another user"
  elif (((8#$(stat -c %a "$dest") & 8#600) != 8#600)); then
    # KELO opens its course files for reading and writing: the owner needs both.
    to_chmod+=("$f")
    continue
  else
    continue
  fi
  to_copy+=("$f")
  why_copy+=("$why")
done

if ((${#differing[@]})) && ((!force)); then
  {
    echo "$prog: $data_dir already holds a different course; nothing was changed."
    echo "  differing files: ${differing[*]}"
    echo "  To replace it, run again with --force (the progress file KELO_step.ini is kept either way)."
  } >&2
  exit 1
fi

if ((${#to_copy[@]} == 0 && ${#to_chmod[@]} == 0)); then
  echo "$prog: the course from $source_dir is already installed in $data_dir"
  exit 0
fi

# Copy everything under temporary names first, then rename into place, so a failed copy changes nothing.
temps=()
cleanup() { if ((${#temps[@]})); then rm -f "${temps[@]}"; fi; }
trap cleanup EXIT
for signal in HUP INT TERM; do
  trap 'cleanup; trap - EXIT; exit 1' "$signal"
done
for f in "${to_copy[@]}"; do
  tmp=$(mktemp "$data_dir/$temp_prefix$$.XXXXXXXX") || fail "$data_dir: cannot create a file there"
  temps+=("$tmp")
  # -P: a source that became a link since the check above is copied as a link, and then refused.
  cp -P --remove-destination "$source_dir/$f" "$tmp" || fail "cannot copy $source_dir/$f into $data_dir"
  [[ -f "$tmp" && ! -L "$tmp" ]] || fail "$source_dir/$f: no longer a regular file; only regular files are copied"
  chmod "$(mode_of "$f")" "$tmp" || fail "$tmp: cannot set its permissions"
done
if ((${#temps[@]})); then sync "${temps[@]}" 2>/dev/null || true; fi
for i in "${!to_copy[@]}"; do
  mv -fT "${temps[$i]}" "$data_dir/${to_copy[$i]}" || fail "cannot put ${to_copy[$i]} into $data_dir"
done
temps=()
for f in "${to_chmod[@]}"; do
  was=$(stat -c %a "$data_dir/$f")
  chmod "$(mode_of "$f")" "$data_dir/$f" || fail "$data_dir/$f: cannot restore its permissions"
  echo "$prog: $f: permissions restored to $(mode_of "$f") (they were $was)"
done

if ((course_there)); then
  for i in "${!to_copy[@]}"; do
    echo "$prog: ${to_copy[$i]}: copied again from $source_dir (it ${why_copy[$i]})"
  done
  echo "$prog: repaired the course in $data_dir (${#to_copy[@]} file(s) copied, ${#to_chmod[@]} permission(s) restored)"
else
  echo "$prog: installed the course from $source_dir into $data_dir (${#to_copy[@]} file(s) copied)"
fi
if [[ -f "$data_dir/KELO_step.ini" ]]; then
  echo "$prog: the progress file $data_dir/KELO_step.ini was kept; delete it to start the course again"
fi
exit 0
