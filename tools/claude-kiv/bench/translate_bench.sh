#!/usr/bin/env bash
# Throughput of `claude-kiv translate` against `jq -c .` over the same 100,000 event lines
# (deliveries that park, deliveries typed in full, stub-shaped payloads and self-sent directives).
# Usage: translate_bench.sh path/to/claude-kiv
set -euo pipefail
bin=${1:?usage: translate_bench.sh path/to/claude-kiv}
command -v jq >/dev/null || { echo "translate_bench: jq is needed (apt-get install jq)" >&2; exit 2; }
lines=100000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

awk -v n="$lines" 'BEGIN {
  q = "\\\""  # a double quote inside a JSON string
  body = "a message body with &lt;markup&gt;, &amp; entities and<br>two lines of text"
  for (i = 0; i < n; i++) {
    k = i % 10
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
}' >"$work/events.jsonl"

# Seconds (fractional) that a command takes over the event file.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" <"$work/events.jsonl" >"$work/out" 2>"$work/err"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

t_translate=$(HOME="$work/home" USERPROFILE="$work/home" seconds "$bin" translate --id bench)
answers=$(wc -l <"$work/out")
if [ "$answers" -eq 0 ]; then
  echo "translate_bench: translate answered nothing; its standard error:" >&2
  cat "$work/err" >&2
  exit 1
fi
t_jq=$(seconds jq -c .)

awk -v n="$lines" -v tt="$t_translate" -v tj="$t_jq" -v a="$answers" 'BEGIN {
  printf "lines               %d\n", n
  printf "claude-kiv translate %10.0f lines/s  (%.3f s, %d answers)\n", n / tt, tt, a
  printf "jq -c .              %10.0f lines/s  (%.3f s)\n", n / tj, tj
  printf "ratio translate/jq   %10.2f\n", (n / tt) / (n / tj)
}'
