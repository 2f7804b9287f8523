#!/usr/bin/env bash
# A full `hook SessionStart` (startup, hosted endpoint) against the stand-in core, beside one
# stand-in run and an empty C program, every command in turn (bench/spawn_times.c). The hook's
# own share is its median less its core runs (their count times one stand-in run's median).
# Usage: session_start_bench.sh [runs]   (builds the release build in build/linux; default 200)
set -euo pipefail
runs=${1:-200}
source "$(dirname "$0")/common.sh" ""

printf 'int main(void) { return 0; }\n' >"$work/empty.c"
gcc -O2 -o "$work/empty" "$work/empty.c"
gcc -O2 -o "$work/spawn_times" "$here/bench/spawn_times.c"

export HOME="$work/home" USERPROFILE="$work/home" PATH="$build/standin-bin:$PATH"
export STANDIN_SCRIPT="$here/examples/core-script.json" KIV_ENDPOINT_ID=tavo
export CLAUDE_ENV_FILE="$work/claude-env.sh"
# As Claude Code 2.1.x runs its hooks: the environment names the payload's session.
export CLAUDE_CODE_SESSION_ID=0f6c2a9e-5b1d-4c36-9a41-7d2e8b9c1f00
mkdir -p "$HOME"
payload="$here/examples/session-start.json"

# One logged run: it must answer a brief, and it tells how many core runs a SessionStart makes.
STANDIN_LOG="$work/calls.jsonl" "$bin" hook SessionStart <"$payload" >"$work/out" 2>/dev/null
grep -q '"hookEventName":"SessionStart"' "$work/out" || {
  echo "SessionStart answered no brief" >&2
  exit 1
}
core_runs=$(wc -l <"$work/calls.jsonl")

"$work/spawn_times" "$runs" \
  "empty C program" "$feed" "$payload" "$work/empty" -- \
  "kiv stand-in, one run" "$feed" /dev/null "$build/standin-bin/kiv" adapter get-string \
  claude-kiv briefs.identity -- \
  "hook SessionStart" "$feed" "$payload" "$bin" hook SessionStart | tee "$work/times"
awk -v n="$core_runs" '
  { for (i = 1; i <= NF; ++i) if ($i == "median") m[NR] = $(i + 1) }
  END {
    own = m[3] - n * m[2]
    printf "its %d core runs             %8.0f us\n", n, n * m[2]
    printf "the hook'"'"'s own share         %8.0f us   (%+.0f us against the empty program)\n", own, own - m[1]
  }' "$work/times"
