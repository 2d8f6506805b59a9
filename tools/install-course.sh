#!/usr/bin/env bash
# Copies a KELO course (the scene packages and KELO_keys.ini) into a data folder.
#   tools/install-course.sh [--force] [SOURCE_DIR] [DATA_DIR]
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: install-course.sh [--force] [SOURCE_DIR] [DATA_DIR]

Copies a KELO course, the keys file KELO_keys.ini and every scene package that it lists, into DATA_DIR,
the folder the program reads its course from.

  SOURCE_DIR  the course to copy (default: the installed demo course, share/kelo/demo-course/ beside this
              script's folder, or else the demo course of the build tree, build/demo-course/)
  DATA_DIR    the data folder (default: ${XDG_DATA_HOME:-$HOME/.local/share}/KELO/), created when missing
  --force     replace a different course that is already in DATA_DIR

The progress file KELO_step.ini is never copied, replaced or removed, so an existing course keeps its step.
Without --force a course file already in DATA_DIR is never replaced; files equal to the source are left as
they are. Each file is copied under a temporary name and renamed into place once all have been copied.
Only regular files are copied: a link, a folder or anything else in the source in a course file's place is
refused, and so is a folder (or anything but a file) in DATA_DIR where a course file belongs, even with
--force. The packages are installed readable by everyone (0644), the keys file by its owner only (0600).
Temporary files of a copy cut short are removed when it is stopped, or else on the next run.
Exit codes: 0 installed (or already there), 1 failure, 2 wrong usage.
EOF
}

fail() {
  echo "install-course: $*" >&2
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
    echo "install-course: unknown option $arg" >&2
    usage >&2
    exit 2
    ;;
  *) operands+=("$arg") ;;
  esac
done
if ((${#operands[@]} > 2)); then
  echo "install-course: too many operands" >&2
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
  echo "install-course: $data_dir already is the course folder"
  exit 0
fi

mkdir -p "$data_dir" || fail "$data_dir: cannot create the folder"
[[ -w "$data_dir" ]] || fail "$data_dir: the folder is not writable"

files=("${packages[@]}" "$keys_name") # the keys file last: it announces the course

# Temporary files that a run stopped by force left behind (".NAME.XXXXXX", as made below).
for f in "${files[@]}"; do
  for stale in "$data_dir/.$f."??????; do
    [[ -f "$stale" && ! -L "$stale" ]] && rm -f -- "$stale"
  done
done

to_copy=()
differing=()
for f in "${files[@]}"; do
  dest=$data_dir/$f
  if [[ -L "$dest" ]]; then
    differing+=("$f") # a link is replaced by the file itself
  elif [[ -e "$dest" && ! -f "$dest" ]]; then
    fail "$dest: a folder (or something else that is no file) stands where the course file $f belongs; nothing was changed. Move it away and run again."
  elif [[ -e "$dest" ]]; then
    if cmp -s "$source_dir/$f" "$dest"; then continue; fi
    differing+=("$f")
  fi
  to_copy+=("$f")
done

if ((${#differing[@]})) && ((!force)); then
  {
    echo "install-course: $data_dir already holds a different course; nothing was changed."
    echo "  differing files: ${differing[*]}"
    echo "  To replace it, run again with --force (the progress file KELO_step.ini is kept either way)."
  } >&2
  exit 1
fi

if ((${#to_copy[@]} == 0)); then
  echo "install-course: the course from $source_dir is already installed in $data_dir"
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
  tmp=$(mktemp "$data_dir/.$f.XXXXXX") || fail "$data_dir: cannot create a file there"
  temps+=("$tmp")
  # -P: a source that became a link since the check above is copied as a link, and then refused.
  cp -P --remove-destination "$source_dir/$f" "$tmp" || fail "cannot copy $source_dir/$f into $data_dir"
  [[ -f "$tmp" && ! -L "$tmp" ]] || fail "$source_dir/$f: no longer a regular file; only regular files are copied"
  if [[ "$f" == "$keys_name" ]]; then mode=0600; else mode=0644; fi
  chmod "$mode" "$tmp" || fail "$tmp: cannot set its permissions"
done
sync "${temps[@]}" 2>/dev/null || true
for i in "${!to_copy[@]}"; do
  mv -fT "${temps[$i]}" "$data_dir/${to_copy[$i]}" || fail "cannot put ${to_copy[$i]} into $data_dir"
done
temps=()

echo "install-course: installed the course from $source_dir into $data_dir (${#to_copy[@]} file(s) copied)"
if [[ -f "$data_dir/KELO_step.ini" ]]; then
  echo "install-course: the progress file $data_dir/KELO_step.ini was kept; delete it to start the course again"
fi
exit 0
