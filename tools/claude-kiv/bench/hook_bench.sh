#!/usr/bin/env bash
# Start-up cost of the hook against an empty native program: medians of many runs and ratio.
# Usage: hook_bench.sh [path/to/claude-kiv]   (default: a Release build in build/linux)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
command -v hyperfine >/dev/null || { apt-get install -y -qq hyperfine >/dev/null; }
bin=${1:-}
if [ -z "$bin" ]; then
  bash "$here/scripts/deps.sh" native
  cmake -S "$here" -B "$here/build/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$here/build/linux" claude-kiv >/dev/null
  bin="$here/build/linux/claude-kiv"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main() { return 0; }\n' >"$work/empty.cpp"
g++ -O2 -o "$work/empty" "$work/empty.cpp"
export HOME="$work"  # hyperfine gives the runs an empty standard input

hyperfine -N --warmup 20 --runs 400 --export-json "$work/r.json" \
  -n empty "$work/empty" \
  -n version "$bin --version" \
  -n "hook FutureEvent" "$bin hook FutureEvent" >/dev/null
jq -r '.results as $r | ($r[0].median) as $base |
  $r[] | "\(.command)\tmedian \(.median * 1e6 | floor) us\tratio \(.median / $base * 100 | floor / 100)"' \
  "$work/r.json" | column -t -s $'\t'
