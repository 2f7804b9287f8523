#!/usr/bin/env bash
# Every benchmark ratio in one run: the hook's start, translate's throughput and parking, then
# a full SessionStart, a UserPromptSubmit, a quiet PreToolUse and a Stop against the stand-in
# core, digest and history over a 100 MB transcript, and drains of large parks.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
echo "== hook start (median of ${1:-400} runs each, ratio to the empty C program)"
bash "$here/hook_bench.sh" "${1:-400}"
echo "== translate (time ratios)"
bash "$here/translate_bench.sh" "" "${2:-5}"
echo "== hook SessionStart against the stand-in core (median of ${3:-200} runs each)"
bash "$here/session_start_bench.sh" "${3:-200}"
echo "== digest and history (time ratios and peak memory)"
bash "$here/transcript_bench.sh" ""
echo "== hook UserPromptSubmit draining 1, 10 and 100 parked messages (median of ${4:-60} runs each)"
bash "$here/user_prompt_submit_bench.sh" "" "${4:-60}"
echo "== hook PreToolUse with nothing to deliver (median of ${5:-200} runs)"
bash "$here/pre_tool_use_bench.sh" "" "${5:-200}"
echo "== hook Stop over a 50 MB and a 1 KB transcript against the stand-in core"
bash "$here/turn_end_bench.sh"
echo "== hook Notification and SessionStart(compact) over a 50 MB and a 1 KB transcript's end"
bash "$here/transcript_tail_bench.sh"
echo "== hook UserPromptSubmit draining 1, 1,000 and 100,000 messages and one of 100 MB (median of ${6:-5} runs each)"
bash "$here/park_drain_bench.sh" "" "${6:-5}"
