#!/usr/bin/env bash
# `hook PreToolUse` with nothing to deliver, against the stand-in core: a perched session's quiet
# tool call on 2.1.x (empty park, empty poll, empty now-signal, no new agent text, no nudge) over a
# transcript whose cursor sits at its end. It shows the median, the time of its core runs (their
# count times one stand-in run) and the hook's own share (the difference); this runs before
# every tool call of every session. It runs a second time with an empty C program as `kiv`.
# Usage: pre_tool_use_bench.sh [build folder [runs]]   (default: a Release build in build/linux,
# 200 runs)
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
runs=${2:-200}

export HOME="$work/home" USERPROFILE="$work/home" PATH="$build/standin-bin:$PATH"
export KIV_ENDPOINT_ID=tavo
unset STANDIN_SCRIPT  # a core with nothing to say: every call answers empty
sid=0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b
state="$HOME/.kiv-claude/state"
mkdir -p "$state/session" "$state/digest" "$HOME/.kiv-claude/msgpark/tavo"
printf '%s' "$sid" >"$state/session/tavo.sid"

# A transcript of some turns, all of them seen already.
turn='{"type":"user","message":{"role":"user","content":"Run the suite and report."}}
{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Running it."},{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"ctest -j4"}}]}}
{"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"100% tests passed"}]}}'
for _ in $(seq 1 200); do printf '%s\n' "$turn"; done >"$work/t.jsonl"
printf 'v1 %s %s' "$(stat -c %s "$work/t.jsonl")" "$work/t.jsonl" >"$state/digest/tavo.pos"
printf '{"session_id":"%s","transcript_path":"%s","cwd":"%s","prompt_id":"p1","hook_event_name":"PreToolUse","tool_name":"Read","tool_input":{"file_path":"%s/README.md"}}' \
  "$sid" "$work/t.jsonl" "$work" "$here" >"$work/pre.json"

# One logged run: it must answer nothing, and tells how many core runs it makes.
STANDIN_LOG="$work/calls.jsonl" "$bin" hook PreToolUse <"$work/pre.json" >"$work/out" 2>"$work/err"
[ ! -s "$work/out" ] && [ ! -s "$work/err" ] || {
  echo "PreToolUse with nothing to deliver still said something" >&2
  exit 1
}
core_runs=$(wc -l <"$work/calls.jsonl")

# The same hook once more with an empty C program as its `kiv`: its core runs then cost only
# their process starts, so the hook's own share stands out more clearly from a loaded machine.
mkdir -p "$work/empty-bin"
printf 'int main(void) { return 0; }\n' >"$work/empty.c"
gcc -O2 -o "$work/empty-bin/kiv" "$work/empty.c"

hyperfine -N --warmup 10 --runs "$runs" --export-json "$work/standin.json" \
  -n "kiv stand-in, one run" "$feed /dev/null $build/standin-bin/kiv api --adapter claude-kiv poll tavo" \
  -n "PreToolUse" "$feed $work/pre.json $bin hook PreToolUse" >/dev/null
PATH="$work/empty-bin:$PATH" hyperfine -N --warmup 10 --runs "$runs" --export-json "$work/empty.json" \
  -n "empty kiv, one run" "$feed /dev/null $work/empty-bin/kiv" \
  -n "PreToolUse" "$feed $work/pre.json $bin hook PreToolUse" >/dev/null
for f in standin empty; do
  jq -r --argjson runs "$core_runs" --arg core "$f" '
    (.results | map(.median)) as $v | ($v[0] * $runs) as $c |
    def ms: . * 1e5 | round / 100 | tostring + " ms";
    "PreToolUse, nothing to deliver, \($core) core\twhole \($v[1] | ms)\tits \($runs) core runs \($c | ms)\thook'"'"'s own \(($v[1] - $c) | ms)"' \
    "$work/$f.json"
done | column -t -s $'\t'
