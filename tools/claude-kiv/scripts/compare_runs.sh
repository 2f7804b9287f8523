#!/usr/bin/env bash
# Records the runs of record_runs.sh for two builds of claude-kiv, one after the other with the
# same stand-ins, and compares the records: no output and status 0 when every case gave the same
# bytes, the differences (diff -r) and status 1 otherwise.
# Usage: compare_runs.sh <before binary> <after binary> <stand-in dir> [<keep dir>]
#   <keep dir>: where the two recordings stay (<keep dir>/before, <keep dir>/after); by default
#   a temporary folder, removed afterwards.
set -euo pipefail
[ $# -ge 3 ] && [ $# -le 4 ] ||
  { echo "usage: $0 <before binary> <after binary> <stand-in dir> [<keep dir>]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 4 ]; then
  keep=$4
  mkdir -p "$keep"
else
  keep=$(mktemp -d)
  trap 'rm -rf "$keep"' EXIT
fi
rm -rf "$keep/before" "$keep/after"
bash "$here/record_runs.sh" "$1" "$3" "$keep/before" >/dev/null
bash "$here/record_runs.sh" "$2" "$3" "$keep/after" >/dev/null
if diff -r "$keep/before" "$keep/after"; then
  echo "same: $(find "$keep/before" -mindepth 1 -maxdepth 1 -type d | wc -l) cases, byte for byte" >&2
else
  echo "DIFFERENT: see the diff above" >&2
  exit 1
fi
