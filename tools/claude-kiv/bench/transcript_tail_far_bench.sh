#!/usr/bin/env bash
# The reads back from a transcript's end when the record that answers sits at its very start:
# `hook Notification` (idle_prompt: is the last assistant record the session-limit banner?),
# `hook SessionStart` (compact, no trigger recorded: the last compaction's trigger) and a first
# look of `hook Stop` (no cursor: the last agent text). After that record comes nothing but tool
# results, so each hook walks the whole file back to its first lines. Run over transcripts of
# 50 MB, 512 MB and 1 GB beside one of 1 KB with the same start: the time follows the bytes
# walked, the peak memory must not (it follows the longest line). Prints the median wall time
# and the largest peak of each.
# Usage: transcript_tail_far_bench.sh [build folder [megabytes... [runs [hooks...]]]]
#        (default: a Release build in build/linux; "50 512 1024"; 3 runs;
#        "Notification SessionStart Stop")
#   The transcripts are made in a temporary folder under $TMPDIR (about 1.6 GB for the default
#   sizes; the script checks the room first) and deleted at the end.
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
read -r -a sizes <<<"${2:-50 512 1024}"
runs=${3:-3}
read -r -a events <<<"${4:-Notification SessionStart Stop}"
[ -x /usr/bin/time ] || apt-get install -y -qq time >/dev/null

need_kb=$((1024 * 64))
for mb in "${sizes[@]}"; do need_kb=$((need_kb + mb * 1024)); done
free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
[ "$free_kb" -gt "$need_kb" ] || {
  echo "transcript_tail_far_bench: $((need_kb / 1024)) MB needed in $work, $((free_kb / 1024)) MB free" >&2
  exit 2
}

export HOME="$work/home" USERPROFILE="$work/home" PATH="$build/standin-bin:$PATH"
export KIV_ENDPOINT_ID=tavo
sid=0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b
state="$HOME/.kiv-claude/state"
mkdir -p "$state/session"
printf '%s' "$sid" >"$state/session/tavo.sid"
printf '{"rules":[{"tool":"kiv","args":["api","--adapter","claude-kiv","io-events"],"stdout":"{\\"events\\":[]}"}]}' \
  >"$work/core.json"
export STANDIN_SCRIPT="$work/core.json"

# The start: a compaction, then the turn that hit the session limit. Then tool results only.
start='{"type":"system","subtype":"compact_boundary","compactMetadata":{"trigger":"manual","preTokens":1}}
{"type":"assistant","isApiErrorMessage":true,"message":{"role":"assistant","content":[{"type":"text","text":"You'"'"'ve hit your session limit · resets 7:50pm (America/Los_Angeles)"}]}}'
result='{"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"'"$(head -c 900 /dev/zero | tr '\0' 'x')"'"}]}}'
for _ in $(seq 1 1024); do printf '%s\n' "$result"; done >"$work/block.jsonl"  # about 1 MB
printf '%s\n' "$start" >"$work/small.jsonl"
names=(small)
for mb in "${sizes[@]}"; do
  { printf '%s\n' "$start"; for _ in $(seq 1 "$mb"); do cat "$work/block.jsonl"; done; } >"$work/t$mb.jsonl"
  names+=("t$mb")
done
label() { [ "$1" = small ] && echo "1 KB" || echo "$(($(stat -c %s "$work/$1.jsonl") / 1048576)) MB"; }

payload() {  # transcript name, event, extra members
  printf '{"session_id":"%s","transcript_path":"%s","cwd":"%s","hook_event_name":"%s"%s}' \
    "$sid" "$work/$1.jsonl" "$work" "$2" "$3" >"$work/p.json"
}
# One hook run, its answer checked: prints "wall-seconds peak-kB".
run() {  # transcript name, event
  rm -f "$state/digest/tavo.pos" "$state/compact/tavo.trigger"
  STANDIN_LOG="$work/calls.jsonl" /usr/bin/time -f "%e %M" -o "$work/time" \
    "$bin" hook "$2" <"$work/p.json" >/dev/null 2>"$work/err"
  case $2 in
    Notification) grep -q "inside its session-limit window" "$work/err" ;;
    SessionStart) ! grep -q "trigger UNDETERMINED" "$work/err" ;;
    Stop) jq -e 'select(.argv[3] == "state") | .stdin | startswith("You'"'"'ve hit")' \
      "$work/calls.jsonl" >/dev/null ;;
  esac || { echo "transcript_tail_far_bench: $2 over $(label "$1") gave the wrong answer" >&2; exit 1; }
  rm -f "$work/calls.jsonl"
  cat "$work/time"
}

printf '%-38s %10s %12s\n' "hook, transcript" "median s" "peak kB"
for event in "${events[@]}"; do
  for t in "${names[@]}"; do
    case $event in
      Notification) payload "$t" Notification ',"notification_type":"idle_prompt","message":"waiting"' ;;
      SessionStart) payload "$t" SessionStart ',"source":"compact"' ;;
      Stop) payload "$t" Stop ',"stop_hook_active":false' ;;
    esac
    for _ in $(seq 1 "$runs"); do run "$t" "$event"; done | sort -n | awk -v n="$runs" \
      -v name="$event, $(label "$t")" '
      { w[NR] = $1; if ($2 > m) m = $2 }
      END { printf "%-38s %10.3f %12d\n", name, w[int((n + 1) / 2)], m }'
  done
done
