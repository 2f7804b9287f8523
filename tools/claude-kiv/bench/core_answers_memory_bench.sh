#!/usr/bin/env bash
# Peak memory of one `hook SessionStart` (startup, hosted endpoint: a bind, its idle mark, the
# adapter option and the brief's core strings, the psyche download) when every core run answers
# the same text, of 1 KB, then of sizes up to 38 MB: small enough that several fit in the 64 MiB
# all the hook's core answers share, or large enough that one fills most of it. The peak stays
# under 4 times that budget however much the core writes; a run past what is left of it is
# ended and logged.
# Usage: core_answers_memory_bench.sh [build folder [bytes per answer ...]]
#        (default: a Release build in build/linux; 1000 4000000 9000000 38000000)
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
[ $# -gt 0 ] && shift
sizes=(1000 4000000 9000000 38000000)
[ $# -eq 0 ] || sizes=("$@")
[ -x /usr/bin/time ] || { echo "core_answers_memory_bench: needs /usr/bin/time (apt-get install time)" >&2; exit 2; }

export HOME="$work/home" USERPROFILE="$work/home" PATH="$build/standin-bin:$PATH"
export KIV_ENDPOINT_ID=tavo CLAUDE_ENV_FILE="$work/claude-env.sh" CLAUDE_KIV_CORE_DEADLINE_S=600
sid=0f6c2a9e-5b1d-4c36-9a41-7d2e8b9c1f00
mkdir -p "$HOME/.kiv-claude/state/session"
printf '%s' "$sid" >"$HOME/.kiv-claude/state/session/tavo.sid"
printf '{"session_id":"%s","transcript_path":"","cwd":"%s","hook_event_name":"SessionStart","source":"startup"}' \
  "$sid" "$work" >"$work/payload.json"

cap=$((64 * 1024 * 1024))
for size in "${sizes[@]}"; do
  (set +o pipefail; yes 'a line of a core answer' | head -c "$size") >"$work/answer"
  printf '{"rules":[{"tool":"kiv","stdout_file":"%s"}]}' "$work/answer" >"$work/core.json"
  rm -f "$work/calls.jsonl"
  STANDIN_SCRIPT="$work/core.json" STANDIN_LOG="$work/calls.jsonl" STANDIN_NO_STDIN=1 \
    /usr/bin/time -f '%M %e' -o "$work/peak" "$bin" hook SessionStart \
    <"$work/payload.json" >"$work/out" 2>"$work/err"
  read -r kb seconds <"$work/peak"
  ended=$(grep -c 'answered more than' "$work/err" || true)
  awk -v bytes="$size" -v kb="$kb" -v s="$seconds" \
    -v runs="$(wc -l <"$work/calls.jsonl")" -v ended="$ended" -v cap="$cap" \
    'BEGIN { printf "answers of %9d bytes: %2d core runs, %2d ended past the budget, peak %5.0f MB (%4.2f times the 64 MiB budget), %5.2f s\n",
             bytes, runs, ended, kb / 1024, kb * 1024 / cap, s }'
done
