#!/usr/bin/env bash
# `hook UserPromptSubmit` for a message stub while 1, 10 and 100 messages are parked, against the
# stand-in core: for each, the hook's median time, the time of its core runs (their count times
# one stand-in run) and the hook's own share (the difference), which should grow linearly with
# the messages. The park is refilled before every run (untimed); over the context cap the
# answer spills to a file, and earlier spill files are removed before each run too.
# Usage: user_prompt_submit_bench.sh [build folder [runs]]   (default: a Release build in
# build/linux, 60 runs). It needs hyperfine for its untimed refill before every run.
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
runs=${2:-60}

export HOME="$work/home" USERPROFILE="$work/home" PATH="$build/standin-bin:$PATH"
export STANDIN_SCRIPT="$here/examples/core-script.json" KIV_ENDPOINT_ID=tavo
payload="$here/examples/user-prompt-submit.json"
sid=$(jq -r .session_id "$payload")
park="$HOME/.kiv-claude/msgpark/tavo"
mkdir -p "$HOME/.kiv-claude/state/session" "$park"
printf '%s' "$sid" >"$HOME/.kiv-claude/state/session/tavo.sid"  # the session holds the perch

# Park templates of 1, 10 and 100 messages, as translate names and writes them.
for n in 1 10 100; do
  mkdir -p "$work/park-$n"
  for i in $(seq 1 "$n"); do
    printf '<EVENT type="msg" from="brenn">message %03d: the build is green, ship it when ready</EVENT>' "$i" \
      >"$work/park-$n/$(printf '1700000000%03d-%06d.park' "$i" "$i")"
  done
done
refill() { echo "sh -c 'rm -rf $HOME/.claude $park && mkdir -p $park && cp $work/park-$1/. $park/ -r'"; }

# One logged run: it must deliver the parked message, and it tells how many core runs it makes.
eval "$(refill 1)"
STANDIN_LOG="$work/calls.jsonl" "$bin" hook UserPromptSubmit <"$payload" >"$work/out" 2>/dev/null
grep -q 'message 001' "$work/out" || { echo "UserPromptSubmit delivered nothing" >&2; exit 1; }
core_runs=$(wc -l <"$work/calls.jsonl")

hyperfine -N --warmup 5 --runs "$runs" --export-json "$work/r.json" \
  --prepare true --prepare "$(refill 1)" --prepare "$(refill 10)" --prepare "$(refill 100)" \
  -n "kiv stand-in, one run" "$feed /dev/null $build/standin-bin/kiv api --adapter claude-kiv poll tavo" \
  -n "1 parked" "$feed $payload $bin hook UserPromptSubmit" \
  -n "10 parked" "$feed $payload $bin hook UserPromptSubmit" \
  -n "100 parked" "$feed $payload $bin hook UserPromptSubmit" >/dev/null
jq -r --argjson runs "$core_runs" '
  def ms: . * 1e5 | round / 100 | tostring + " ms";
  (.results[0].median) as $kiv | ($kiv * $runs) as $core |
  "one stand-in core run\t\($kiv | ms)",
  (.results[1:][] | "UserPromptSubmit, \(.command)\t\(.median | ms) whole\t\($core | ms) in its \($runs) core runs\t\((.median - $core) | ms) its own")' \
  "$work/r.json" | column -t -s $'\t'
