#!/usr/bin/env bash
# Checks that every C++ file git tracks follows the root .clang-format (clang-format --dry-run --Werror).
#   tools/check-format.sh        check, listing each file that is off
#   tools/check-format.sh --fix  reformat them in place
# The layout is that of one clang-format major version, 19 (Debian 12 and 13 both carry clang-format-19;
# other versions lay out some constructs differently). Without it the check is skipped (exit 77) with a
# message, rather than failing on another version's layout.
set -euo pipefail
cd "$(dirname "$0")/.."
major=19
formatter=
for candidate in "clang-format-$major" clang-format; do
  command -v "$candidate" >/dev/null || continue
  if [[ "$("$candidate" --version)" =~ version\ ([0-9]+)\. ]] && ((BASH_REMATCH[1] == major)); then
    formatter=$candidate
    break
  fi
done
if [[ -z "$formatter" ]]; then
  found=$(clang-format --version 2>/dev/null || echo "no clang-format")
  echo "check-format: skipped: the layout is clang-format $major's (Debian package clang-format-$major," \
    "which tools/setup.sh installs); this system has $found" >&2
  exit 77
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.cc' '*.hpp')
if [[ "${1:-}" == "--fix" ]]; then
  "$formatter" -i "${files[@]}"
  exit 0
fi
"$formatter" --dry-run --Werror "${files[@]}"
