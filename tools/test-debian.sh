#!/usr/bin/env bash
# Runs the README's test command, and the Debian package build, in a Debian system of another release made
# with debootstrap from Debian's archive (by default Debian 13, trixie), as a packager would try it.
#   tools/test-debian.sh [--release CODENAME] [--shell] [--keep] [-- COMMAND...]
# Needs root (debootstrap, and bwrap to enter the system). The system is made once and kept in
# $KELO_DEBIAN_CACHE (default /var/cache/kelo-debian as root, else ~/.cache/kelo-debian), so a later run only
# installs what tools/setup.sh finds missing. Each run tests a fresh clone of this repository's HEAD (what
# is committed) in /build/kelo inside it; the logs and the .deb are left in $cache/$release/build/kelo.
#   default COMMAND: tools/test.sh, then tools/test.sh --debian
#   --shell: a shell in the system instead, with the clone in the current folder
#   --keep: bring the clone of the last run to HEAD instead of cloning afresh, keeping its build folders
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
release=trixie
shell=0
keep=0
command=()
while (($#)); do
  case "$1" in
  --release)
    release=${2:?--release needs a codename}
    shift 2
    ;;
  --shell)
    shell=1
    shift
    ;;
  --keep)
    keep=1
    shift
    ;;
  --)
    shift
    command=("$@")
    break
    ;;
  *)
    echo "usage: tools/test-debian.sh [--release CODENAME] [--shell] [--keep] [-- COMMAND...]" >&2
    exit 2
    ;;
  esac
done

fail() {
  echo "test-debian: $*" >&2
  exit 1
}
[[ $(id -u) -eq 0 ]] || fail "needs root: debootstrap makes the system and bwrap enters it"
# What this script itself needs on the host: debootstrap makes the system, bwrap enters it.
need=()
command -v debootstrap >/dev/null || need+=(debootstrap)
command -v bwrap >/dev/null || need+=(bubblewrap)
command -v git >/dev/null || need+=(git)
if ((${#need[@]})); then
  echo "test-debian: installing ${need[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

if [[ -n "${KELO_DEBIAN_CACHE:-}" ]]; then
  cache=$KELO_DEBIAN_CACHE
elif [[ -w /var/cache ]]; then
  cache=/var/cache/kelo-debian
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/kelo-debian
fi
system=$cache/$release
mkdir -p "$cache"

# The system, made once: debootstrap into a folder beside it, renamed into place when complete.
if [[ ! -f "$system/.kelo-complete" ]]; then
  echo "test-debian: making a Debian $release system in $system (debootstrap)"
  start=$SECONDS
  rm -rf "$system.new"
  debootstrap --variant=minbase "$release" "$system.new" http://deb.debian.org/debian \
    >"$cache/debootstrap-$release.log" 2>&1 || {
    tail -20 "$cache/debootstrap-$release.log" >&2
    fail "debootstrap failed (the whole log: $cache/debootstrap-$release.log)"
  }
  # Keep the downloaded packages between runs, and let the tests' set-up run as root without sudo.
  rm -f "$system.new/etc/apt/apt.conf.d/docker-clean"
  touch "$system.new/.kelo-complete"
  rm -rf "$system"
  mv "$system.new" "$system"
  echo "test-debian: made in $((SECONDS - start)) s"
fi

# A fresh clone of what is committed.
work=$system/build/kelo
if ((keep)) && [[ -d "$work/.git" ]]; then
  git -C "$work" fetch -q "$root" HEAD
  git -C "$work" reset -q --hard FETCH_HEAD
else
  rm -rf "$work"
  mkdir -p "$system/build"
  git clone -q --no-hardlinks "$root" "$work"
fi

# Entered with bwrap, which makes the system the root of a new mount namespace (pivot_root) instead of a
# chroot: the web engine's own bubblewrap sandbox needs user namespaces, which the kernel refuses to a
# chrooted process. /dev, /proc and /tmp are the system's own; the network is the host's, and so are the
# certificates it trusts (a network that passes through a proxy of its own has its authority there), which
# npm is given beside the system's.
host_ca=/etc/ssl/certs/ca-certificates.crt
enter() {
  local trust=()
  [[ -f "$host_ca" ]] && trust=(--ro-bind "$host_ca" /etc/ssl/host-ca-certificates.crt)
  env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    TERM="${TERM:-dumb}" CI="${CI:-}" ${trust[*]:+NODE_EXTRA_CA_CERTS=/etc/ssl/host-ca-certificates.crt} \
    bwrap --bind "$system" / --dev /dev --proc /proc --ro-bind /sys /sys --perms 1777 --tmpfs /tmp --tmpfs /run \
    --ro-bind /etc/resolv.conf /etc/resolv.conf "${trust[@]}" --unshare-pid --unshare-ipc --die-with-parent \
    --chdir /build/kelo "$@"
}

if ((shell)); then
  enter bash -i
  exit
fi
# The reproducibility check (two more builds of the whole tree) runs on the host's release; here it would
# only repeat that work, so the default run skips it.
((${#command[@]})) || command=(env KELO_SKIP_REPRODUCIBLE=1 bash -c 'tools/test.sh && tools/test.sh --debian')
echo "test-debian: Debian $release: ${command[*]}"
enter "${command[@]}"
