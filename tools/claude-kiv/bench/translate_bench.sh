#!/usr/bin/env bash
# Two ratios of `claude-kiv translate`, each the median of several rounds in which the commands
# run in turn (a machine whose load changes weighs on both sides alike):
#  - throughput over 100,000 mixed event lines (deliveries that park, deliveries typed in full,
#    stub-shaped payloads and self-sent directives) against `jq -c .` over the same lines;
#  - 20,000 deliveries that all park, against bench/park_loop.c: the least crash-safe file work
#    for one new file per line (temporary with O_EXCL, write, close, link, unlink).
# Usage: translate_bench.sh [path/to/claude-kiv [rounds]]
#        (default: builds the release build in build/linux; 5 rounds)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-}
rounds=${2:-5}
command -v jq >/dev/null || { echo "translate_bench: jq is needed (apt-get install jq)" >&2; exit 2; }
if [ -z "$bin" ]; then
  bash "$here/scripts/deps.sh" native
  cmake -S "$here" -B "$here/build/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$here/build/linux" claude-kiv >/dev/null
  bin="$here/build/linux/claude-kiv"
fi
mixed=100000
parks=20000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gcc -O2 -o "$work/park_loop" "$here/bench/park_loop.c"

# One event line per delivery; kind "mixed" cycles through ten shapes, kind "park" is all
# deliveries that park.
events() {
  awk -v n="$1" -v kind="$2" 'BEGIN {
    q = "\\\""  # a double quote inside a JSON string
    body = "a message body with &lt;markup&gt;, &amp; entities and<br>two lines of text"
    for (i = 0; i < n; i++) {
      k = kind == "park" ? 0 : i % 10
      if (k < 5) {
        env = "<EVENT type=" q "msg" q " from=" q "peer" (i % 7) q ">" body " #" i "</EVENT>"
      } else if (k == 5) {
        env = "<EVENT type=" q "notify" q ">no sender, typed in full #" i "</EVENT>"
      } else if (k == 6) {
        env = "<msg from=" q "peer" (i % 7) q "/>"
      } else {
        if (k == 7) dir = "{&quot;wake_arm&quot;:&quot;v1&quot;,&quot;directive&quot;:&quot;go on&quot;}"
        if (k == 8) dir = "{&quot;rename&quot;:&quot;v1&quot;,&quot;name&quot;:&quot;bench @ N&quot;,&quot;color&quot;:&quot;blue&quot;}"
        if (k == 9) dir = "{&quot;wake_fire&quot;:&quot;v1&quot;}"
        env = "<EVENT type=" q "msg" q " from=" q "bench" q " json=" q dir q ">checkpoint</EVENT>"
      }
      printf "{\"type\":\"event\",\"envelope\":\"%s\",\"priority\":%d}\n", env, i % 3
    }
  }'
}
events "$mixed" mixed >"$work/mixed.jsonl"
events "$parks" park >"$work/park.jsonl"

# Appends to $work/<label> the seconds that a command takes over an input file, in a fresh home
# folder (so every round parks into an empty folder).
timed() {
  local label=$1 input=$2 start end
  shift 2
  rm -rf "$work/home" && mkdir -p "$work/home/folder"
  start=$(date +%s%N)
  HOME="$work/home" USERPROFILE="$work/home" "$@" <"$input" >"$work/out" 2>"$work/err" || {
    echo "translate_bench: $label failed; its standard error:" >&2
    cat "$work/err" >&2
    exit 1
  }
  end=$(date +%s%N)
  echo $(((end - start) / 1000)) >>"$work/times-$label"
}
median() { sort -n "$work/times-$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for _ in $(seq "$rounds"); do
  timed translate_mixed "$work/mixed.jsonl" "$bin" translate --id bench
  timed jq "$work/mixed.jsonl" jq -c .
  timed translate_park "$work/park.jsonl" "$bin" translate --id bench
  parked=$(find "$work/home" -name '*.park' | wc -l)
  [ "$parked" -eq "$parks" ] || { echo "translate_bench: $parked of $parks parked" >&2; exit 1; }
  timed park_loop "$work/park.jsonl" "$work/park_loop" "$work/home/folder"
done

awk -v rounds="$rounds" -v m="$mixed" -v p="$parks" \
  -v tm="$(median translate_mixed)" -v tj="$(median jq)" \
  -v tp="$(median translate_park)" -v tl="$(median park_loop)" 'BEGIN {
  printf "medians of %d rounds\n", rounds
  printf "translate, %6d mixed lines  %8.0f ms  %8.0f lines/s\n", m, tm / 1000, m / tm * 1e6
  printf "jq -c .,   %6d mixed lines  %8.0f ms  %8.0f lines/s\n", m, tj / 1000, m / tj * 1e6
  printf "translate, %6d parks        %8.0f ms\n", p, tp / 1000
  printf "park_loop, %6d parks        %8.0f ms\n", p, tl / 1000
  printf "ratio translate/jq time       %8.2f\n", tm / tj
  printf "ratio translate/park_loop time %7.2f\n", tp / tl
}'
