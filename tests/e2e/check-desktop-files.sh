#!/usr/bin/env bash
# The files the desktop reads: the menu entry (desktop-file-validate), the software-centre entry
# (appstreamcli validate, without the network) and the manual pages (man's own warnings).
#   check-desktop-files.sh DESKTOP_FILE METAINFO_FILE MAN_PAGE.gz...
set -euo pipefail
desktop=$1
metainfo=$2
shift 2
for tool in desktop-file-validate appstreamcli man zcat; do
  command -v "$tool" >/dev/null || {
    echo "check-desktop-files: $tool is not installed (tools/setup.sh installs it); skipped"
    exit 77
  }
done

fail() {
  echo "check-desktop-files: $*" >&2
  exit 1
}

desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects $metainfo"
for page in "$@"; do
  [[ -s "$page" ]] || fail "$page is missing"
  # groff's warnings about the page's markup; the text is thrown away.
  warnings=$(zcat "$page" | LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l - 2>&1 >/dev/null || true)
  [[ -z "$warnings" ]] || fail "$page: $warnings"
  name=$(basename "$page" .1.gz)
  zcat "$page" | grep -q "^\.TH \"$name\" \"1\"" || fail "$page has no title line for $name(1)"
done
echo "check-desktop-files: ok"
