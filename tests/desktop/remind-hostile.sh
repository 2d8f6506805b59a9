#!/usr/bin/env bash
# remind-hostile.sh KELO_REMIND: kelo-remind on a progress file that is no small regular file. A named pipe,
# a link to a device and a huge (sparse) file in its place are read at most a few kilobytes of, never
# waited on: each run ends at once with exit 0 and reminds of nothing. No session bus is needed for that.
set -uo pipefail
remind=$1
home=$(mktemp -d "${TMPDIR:-/tmp}/kelo-remind-hostile-XXXXXX")
trap 'rm -rf "$home"' EXIT
failures=0
# 256 MiB of address space: a file read whole would not fit, nor would /dev/zero. Not under
# AddressSanitizer, whose shadow memory alone needs more; the pipes then still show that nothing waits.
limit="ulimit -v 262144"
if grep -qa __asan_init "$remind"; then limit=true; fi
while IFS='|' read -r name make; do
  rm -rf "$home/data" "$home/config" && mkdir -p "$home/data" "$home/config"
  printf 'base1.db=key\n' >"$home/data/KELO_keys.ini"
  (cd "$home/data" && eval "$make")
  out=$($limit && env -u DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME="$home/config" \
    timeout 20 "$remind" --data "$home/data" 2>&1)
  code=$?
  if ((code != 0)) || [[ -n $(ls -A "$home/config") ]]; then
    echo "FAILED: $name: exit $code (124: it waited), config: $(ls -A "$home/config"), output: $out" >&2
    failures=$((failures + 1))
  fi
done <<'CASES'
a named pipe|mkfifo KELO_step.ini
a link to /dev/zero|ln -s /dev/zero KELO_step.ini
a link to a named pipe|mkfifo ../pipe && ln -s ../pipe KELO_step.ini
a 300 MB file|truncate -s 300M KELO_step.ini
a folder|mkdir KELO_step.ini
CASES
((failures == 0)) || exit 1
echo "remind-hostile: every case ended at once"
