#!/usr/bin/env bash
# Checks that every C++ file git tracks follows the root .clang-format (clang-format --dry-run --Werror).
#   tools/check-format.sh        check, listing each file that is off
#   tools/check-format.sh --fix  reformat them in place
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.cc' '*.hpp')
if [[ "${1:-}" == "--fix" ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
clang-format --dry-run --Werror "${files[@]}"
