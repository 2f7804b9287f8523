#!/usr/bin/env bash
# `hook PreToolUse` while the core is down (no `kiv` on PATH), after outages of growing length:
# the transcript holds 0 KB to 5.9 MB of agent text written since the core last took any, a
# commune among it, and each timed hook adds one more text, as a busy turn does. It shows each
# hook's median cost, how often 50 hooks wrote the commune drop (a watcher takes the drop after
# each), and the payload of the first report once the core is back. A hook reads only what is
# new since the last one, so its cost stays flat however long the outage, the drop is written
# once, and the first report sends at most the kept text's cap.
# Usage: outage_bench.sh [build folder [runs]]   (default: a Release build in build/linux, 40 runs)
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
runs=${2:-40}

sid=0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b
mkdir -p "$work/no-kiv"
filler=$(head -c 150 /dev/zero | tr '\0' 'w')
text() {  # one transcript line in which the agent says about 200 bytes
  printf '{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"%s %s"}]}}\n' \
    "$1" "$filler"
}
history='{"type":"user","message":{"role":"user","content":"Run the suite and report."}}'
text "one more" >"$work/line.jsonl"

# One endpoint per outage length, each in its own home, its cursor where the outage began.
lengths=(0 19 590 5900)  # KB of agent text since the core last took any
for kb in "${lengths[@]}"; do
  home="$work/home-$kb"
  state="$home/.kiv-claude/state"
  mkdir -p "$state/session" "$state/digest" "$work/cwd-$kb"
  printf '%s' "$sid" >"$state/session/tavo.sid"
  t="$work/t-$kb.jsonl"
  printf '%s\n' "$history" >"$t"
  printf 'v1 %s %s' "$(stat -c %s "$t")" "$t" >"$state/digest/tavo.pos"
  text '>>commune<< status: suite green, next the drain bench' >>"$t"
  n=$((kb * 1024 / 200))
  for i in $(seq 1 "$n"); do text "text $i"; done >>"$t"
  printf '{"session_id":"%s","transcript_path":"%s","cwd":"%s","prompt_id":"p1","hook_event_name":"PreToolUse","tool_name":"Read","tool_input":{"file_path":"%s/README.md"}}' \
    "$sid" "$t" "$work/cwd-$kb" "$here" >"$work/pre-$kb.json"
done

hook() {  # hook KB [PATH]: one PreToolUse of that endpoint, in its project folder
  (cd "$work/cwd-$1" && HOME="$work/home-$1" USERPROFILE="$work/home-$1" KIV_ENDPOINT_ID=tavo \
    PATH="${2:-$work/no-kiv}" "$feed" "$work/pre-$1.json" "$bin" hook PreToolUse >/dev/null 2>&1)
}

# Drop writes in 50 hooks of the outage, each followed by a watcher taking the drop.
declare -A drops
for kb in "${lengths[@]}"; do
  drops[$kb]=0
  for _ in $(seq 1 50); do
    hook "$kb"
    if [ -e "$work/cwd-$kb/.claude/tavo-commune.md" ]; then
      drops[$kb]=$((drops[$kb] + 1))
      rm "$work/cwd-$kb/.claude/tavo-commune.md"
    fi
  done
done

args=()
for kb in "${lengths[@]}"; do
  args+=(-n "$kb KB" --prepare "sh -c 'cat $work/line.jsonl >>$work/t-$kb.jsonl'"
    "env HOME=$work/home-$kb USERPROFILE=$work/home-$kb KIV_ENDPOINT_ID=tavo PATH=$work/no-kiv $feed $work/pre-$kb.json $bin hook PreToolUse")
done
hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/r.json" "${args[@]}" >/dev/null 2>&1

# The first report with the core back: the stand-in logs the span it was sent.
for kb in "${lengths[@]}"; do
  STANDIN_LOG="$work/calls-$kb.jsonl" hook "$kb" "$build/standin-bin"
done
for kb in "${lengths[@]}"; do
  span=$(jq -r 'select(.argv | index("--mid")) | .stdin | length' "$work/calls-$kb.jsonl" | head -1)
  jq -r --arg kb "$kb" --arg drops "${drops[$kb]}" --arg span "${span:-0}" '
    .results[] | select(.command == "\($kb) KB") |
    "outage of \($kb) KB\tper hook \(.median * 1e5 | round / 100) ms\tdrop written \($drops) times in 50 hooks\tfirst report after: \($span) chars"' \
    "$work/r.json"
done | column -t -s $'\t'
