#!/usr/bin/env bash
# `hook UserPromptSubmit` for a message stub draining 1, 1,000 and 100,000 parked messages and
# one message of 100 MB, against the stand-in core: for each, the median of the hook's whole
# time, of its drain (listing, reading and rendering the park: the TRACE line's park-drain
# stage) and of its emission and commit (spilling the over-cap context and deleting the park
# files), and its peak memory, also as a multiple of the parked bytes. The park is refilled
# before every run (untimed) and the spill files of earlier runs removed.
# Usage: park_drain_bench.sh [build folder [runs]]   (default: a Release build in build/linux,
# 5 runs). It needs /usr/bin/time (apt-get install time).
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
runs=${2:-5}
[ -x /usr/bin/time ] || { echo "park_drain_bench: needs /usr/bin/time (apt-get install time)" >&2; exit 2; }

export HOME="$work/home" USERPROFILE="$work/home" PATH="$build/standin-bin:$PATH"
export STANDIN_SCRIPT="$here/examples/core-script.json" KIV_ENDPOINT_ID=tavo
payload="$here/examples/user-prompt-submit.json"
sid=$(jq -r .session_id "$payload")
park="$HOME/.kiv-claude/msgpark/tavo"
mkdir -p "$HOME/.kiv-claude/state/session"
printf '%s' "$sid" >"$HOME/.kiv-claude/state/session/tavo.sid"  # the session holds the perch

# Park templates, named and written as translate names and writes them.
make_park() {  # $1: folder, $2: messages, $3: bytes of each body
  mkdir -p "$1"
  (cd "$1" && awk -v n="$2" -v size="$3" 'BEGIN {
    body = "the build is green, ship it when ready. "
    while (length(body) < size) body = body body
    body = substr(body, 1, size)
    for (i = 1; i <= n; i++) {
      f = sprintf("1700000000000-%06d.park", i)
      printf "<EVENT type=\"msg\" from=\"brenn\">message %06d: %s</EVENT>", i, body > f
      close(f)
    }
  }')
}
make_park "$work/park-1" 1 60
make_park "$work/park-1000" 1000 60
make_park "$work/park-100000" 100000 60
make_park "$work/park-100MB" 1 $((100 * 1024 * 1024))

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-22s %10s %10s %12s %10s %8s\n' "parked" "whole" "drain" "emit+commit" "peak" "x parked"
for kind in 1 1000 100000 100MB; do
  bytes=$(du -sb --apparent-size "$work/park-$kind" | cut -f1)
  : >"$work/times"
  for _ in $(seq 1 "$runs"); do
    rm -rf "$HOME/.claude" "$park" "$HOME/.kiv-claude/hook-trace.log"*
    mkdir -p "$(dirname "$park")" && cp -r "$work/park-$kind" "$park"
    /usr/bin/time -f '%e %M' -o "$work/time" "$bin" hook UserPromptSubmit <"$payload" \
      >"$work/out" 2>"$work/err"
    left=$(find "$park" -name '*.park' | wc -l)
    [ "$left" -eq 0 ] || { echo "park_drain_bench: $left park files left after the drain" >&2; exit 1; }
    trace=$(grep 'TRACE UserPromptSubmit' "$work/err")
    drain=$(sed -n 's/.* park-drain=\([0-9]*\)ms.*/\1/p' <<<"$trace")
    emit=$(sed -n 's/.* emit=\([0-9]*\)ms.*/\1/p' <<<"$trace")
    commit=$(sed -n 's/.* commit=\([0-9]*\)ms.*/\1/p' <<<"$trace")
    read -r secs kb <"$work/time"
    echo "$secs $drain $((emit + commit)) $kb" >>"$work/times"
  done
  whole=$(cut -d' ' -f1 "$work/times" | median)
  drain=$(cut -d' ' -f2 "$work/times" | median)
  rest=$(cut -d' ' -f3 "$work/times" | median)
  kb=$(cut -d' ' -f4 "$work/times" | median)
  label="$kind messages"
  [ "$kind" = 100MB ] && label="one 100 MB message"
  awk -v l="$label" -v w="$whole" -v d="$drain" -v r="$rest" -v kb="$kb" -v b="$bytes" 'BEGIN {
    x = b >= 1048576 ? sprintf("%8.2f", kb * 1024 / b) : sprintf("%8s", "-")  # below 1 MB the program itself weighs
    printf "%-22s %8.3f s %7d ms %9d ms %7.1f MB %s\n", l, w, d, r, kb / 1024, x }'
done
