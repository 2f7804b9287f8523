#!/usr/bin/env bash
# The turn-end hooks against the stand-in core: `hook Stop` over a 50 MB transcript whose cursor
# sits near its end, beside the same Stop over a small transcript with the same new lines (the
# cost follows the new bytes, not the file's size). Each shows its median, the time of its core
# runs (their count times one stand-in run) and the hook's own share (the difference).
# Usage: turn_end_bench.sh [build folder]   (default: a Release build in build/linux)
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"

export HOME="$work/home" USERPROFILE="$work/home" PATH="$build/standin-bin:$PATH"
export KIV_ENDPOINT_ID=tavo
sid=0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b
state="$HOME/.kiv-claude/state"
mkdir -p "$state/session" "$state/digest"
printf '%s' "$sid" >"$state/session/tavo.sid"
printf '{"rules":[{"tool":"kiv","args":["api","--adapter","claude-kiv","io-events"],"stdout":"{\\"events\\":[]}"}]}' \
  >"$work/core.json"
export STANDIN_SCRIPT="$work/core.json"

# History: a turn of about 1 KB repeated to 50 MB; the new lines close the turn being ended.
turn='{"type":"user","message":{"role":"user","content":"Run the suite and report."}}
{"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"ctest -j4"}}]}}
{"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"'"$(head -c 600 /dev/zero | tr '\0' 'x')"'"}]}}
{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"All tests pass."}]}}'
new='{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Checked the frames contract."}]}}
{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Closing this turn."}]}}'
printf '%s\n' "$turn" >"$work/turn.jsonl"
for _ in $(seq 1 1000); do cat "$work/turn.jsonl"; done >"$work/block.jsonl"
for _ in $(seq 1 50); do cat "$work/block.jsonl"; done >"$work/big.jsonl"
cp "$work/turn.jsonl" "$work/small.jsonl"
for t in big small; do
  printf 'v1 %s %s' "$(stat -c %s "$work/$t.jsonl")" "$work/$t.jsonl" >"$work/$t.pos"
  printf '%s\n' "$new" >>"$work/$t.jsonl"
  printf '{"session_id":"%s","transcript_path":"%s","cwd":"%s","hook_event_name":"Stop"}' \
    "$sid" "$work/$t.jsonl" "$work" >"$work/$t-stop.json"
done

# One logged run each: it must report exactly the new text, and tells how many core runs it made.
for t in big small; do
  cp "$work/$t.pos" "$state/digest/tavo.pos"
  STANDIN_LOG="$work/$t-calls.jsonl" "$bin" hook Stop <"$work/$t-stop.json" 2>/dev/null
  jq -e 'select(.argv[1] == "--adapter" and .argv[3] == "state")
         | .stdin == "Checked the frames contract.\nClosing this turn."' "$work/$t-calls.jsonl" \
    >/dev/null || { echo "Stop over the $t transcript did not report the new text" >&2; exit 1; }
done
runs=$(wc -l <"$work/big-calls.jsonl")

hyperfine -N --warmup 5 --runs 60 --export-json "$work/r.json" \
  -n "kiv stand-in, one run" --prepare true "$feed /dev/null $build/standin-bin/kiv api --adapter claude-kiv io-events" \
  -n "Stop, 50 MB transcript" --prepare "cp $work/big.pos $state/digest/tavo.pos" \
  "$feed $work/big-stop.json $bin hook Stop" \
  -n "Stop, 1 KB transcript" --prepare "cp $work/small.pos $state/digest/tavo.pos" \
  "$feed $work/small-stop.json $bin hook Stop" >/dev/null
echo "transcript: $(stat -c %s "$work/big.jsonl") bytes, $(printf '%s\n' "$new" | wc -c) new"
jq -r --argjson runs "$runs" '
  (.results | map(.median)) as $v | ($v[0] * $runs) as $core |
  def ms: . * 1e5 | round / 100 | tostring + " ms";
  "one core run\t\($v[0] | ms)",
  (.results[1:][] | "\(.command), whole\t\(.median | ms)\tits \($runs) core runs \($core | ms)\thook'"'"'s own \((.median - $core) | ms)")' \
  "$work/r.json" | column -t -s $'\t'
