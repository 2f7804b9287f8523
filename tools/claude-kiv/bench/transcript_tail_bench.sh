#!/usr/bin/env bash
# The hooks that look only at a transcript's end, against the stand-in core: `hook Notification`
# (idle_prompt, every minute a session idles) asks whether the last assistant record is the
# session-limit banner, and `hook SessionStart` (compact, with no trigger recorded) asks for the
# last compaction's trigger. Each runs over a 50 MB transcript and a 1 KB one with the same end:
# the cost, time and peak memory alike, follows the end that is read, not the file's size.
# Usage: transcript_tail_bench.sh [build folder [megabytes]]
#        (default: a Release build in build/linux; 50 MB)
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
mb=${2:-50}
[ -x /usr/bin/time ] || apt-get install -y -qq time >/dev/null

export HOME="$work/home" USERPROFILE="$work/home" PATH="$build/standin-bin:$PATH"
export KIV_ENDPOINT_ID=tavo
sid=0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b
mkdir -p "$HOME/.kiv-claude/state/session"
printf '%s' "$sid" >"$HOME/.kiv-claude/state/session/tavo.sid"
printf '{"rules":[]}' >"$work/core.json"
export STANDIN_SCRIPT="$work/core.json"

# History: a turn of about 1 KB repeated; the end is a compaction and a closing assistant text.
turn='{"type":"user","message":{"role":"user","content":"Run the suite and report."}}
{"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"ctest -j4"}}]}}
{"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"'"$(head -c 600 /dev/zero | tr '\0' 'x')"'"}]}}
{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"All tests pass."}]}}'
end='{"type":"system","subtype":"compact_boundary","compactMetadata":{"trigger":"auto","preTokens":1}}
{"type":"user","message":{"role":"user","content":"Carry on."}}
{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Carrying on."}]}}'
printf '%s\n' "$turn" >"$work/turn.jsonl"
for _ in $(seq 1 1000); do cat "$work/turn.jsonl"; done >"$work/block.jsonl"
for _ in $(seq 1 "$mb"); do cat "$work/block.jsonl"; done >"$work/big.jsonl"
cp "$work/turn.jsonl" "$work/small.jsonl"
for t in big small; do
  printf '%s\n' "$end" >>"$work/$t.jsonl"
  printf '{"session_id":"%s","transcript_path":"%s","cwd":"%s","hook_event_name":"Notification","notification_type":"idle_prompt","message":"Claude is waiting for your input"}' \
    "$sid" "$work/$t.jsonl" "$work" >"$work/$t-idle.json"
  printf '{"session_id":"%s","transcript_path":"%s","cwd":"%s","hook_event_name":"SessionStart","source":"compact"}' \
    "$sid" "$work/$t.jsonl" "$work" >"$work/$t-compact.json"
done

hyperfine -N --warmup 3 --runs 40 --export-json "$work/r.json" \
  -n "Notification idle_prompt, $mb MB transcript" "$feed $work/big-idle.json $bin hook Notification" \
  -n "Notification idle_prompt, 1 KB transcript" "$feed $work/small-idle.json $bin hook Notification" \
  -n "SessionStart compact, $mb MB transcript" "$feed $work/big-compact.json $bin hook SessionStart" \
  -n "SessionStart compact, 1 KB transcript" "$feed $work/small-compact.json $bin hook SessionStart" \
  >/dev/null
# Peak memory of one run each, in kB.
peak() { /usr/bin/time -f %M "$bin" hook "$1" <"$2" 2>&1 >/dev/null | tail -1; }
echo "transcript: $(stat -c %s "$work/big.jsonl") bytes against $(stat -c %s "$work/small.jsonl")"
jq -r --arg bi "$(peak Notification "$work/big-idle.json")" \
  --arg si "$(peak Notification "$work/small-idle.json")" \
  --arg bc "$(peak SessionStart "$work/big-compact.json")" \
  --arg sc "$(peak SessionStart "$work/small-compact.json")" '
  [$bi, $si, $bc, $sc] as $peaks |
  def ms: . * 1e5 | round / 100 | tostring + " ms";
  (.results | to_entries[] | "\(.value.command)\t\(.value.median | ms)\tpeak \($peaks[.key]) kB"),
  "big / small, Notification\t\((.results[0].median / .results[1].median) * 100 | round / 100)",
  "big / small, SessionStart\t\((.results[2].median / .results[3].median) * 100 | round / 100)"' \
  "$work/r.json" | column -t -s $'\t'
