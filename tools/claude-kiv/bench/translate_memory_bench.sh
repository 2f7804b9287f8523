#!/usr/bin/env bash
# Peak memory of `claude-kiv translate` over one event line of many megabytes, as a multiple of
# the line's length (the aim: near two, the line and the one envelope decoded from it), for a
# delivery that parks (only its stub is typed) and one typed in full. The body is JSON escapes
# and plain words, so the decoding does real work.
# Usage: translate_memory_bench.sh [path/to/claude-kiv [megabytes]]
#        (default: builds the release build in build/linux; 200 MB)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-}
megabytes=${2:-200}
[ -x /usr/bin/time ] || { echo "translate_memory_bench: needs /usr/bin/time (apt-get install time)" >&2; exit 2; }
if [ -z "$bin" ]; then
  bash "$here/scripts/deps.sh" native
  cmake -S "$here" -B "$here/build/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$here/build/linux" claude-kiv >/dev/null
  bin="$here/build/linux/claude-kiv"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Whole units only, so no escape is cut in two.
unit='words and \"quoted\" ones\n\t 1234'
units=$((megabytes * 1024 * 1024 / ${#unit}))
line() {  # $1: the EVENT's attributes
  printf '{"type":"event","priority":1,"envelope":"<EVENT %s>' "$1"
  (set +o pipefail; yes "$unit" | tr -d '\n' | head -c $((units * ${#unit})))
  printf '</EVENT>"}\n'
}
line 'type=\"msg\" from=\"brenn\"' >"$work/parks.jsonl"
line 'type=\"notify\"' >"$work/typed.jsonl"

bytes=$(stat -c %s "$work/parks.jsonl")
printf "one line of %d MB\n" $((bytes / 1024 / 1024))
for kind in parks typed; do
  rm -rf "$work/home" && mkdir -p "$work/home"
  HOME="$work/home" /usr/bin/time -f %M -o "$work/peak" "$bin" translate --id bench \
    <"$work/$kind.jsonl" >"$work/out" 2>"$work/err" || {
    echo "translate_memory_bench: translate failed; its standard error:" >&2
    cat "$work/err" >&2
    exit 1
  }
  kb=$(cat "$work/peak")
  awk -v kind="$kind" -v kb="$kb" -v bytes="$bytes" \
    'BEGIN { printf "%-6s peak %6.0f MB  %4.2f times the line\n", kind, kb / 1024, kb * 1024 / bytes }'
done
