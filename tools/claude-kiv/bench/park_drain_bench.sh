#!/usr/bin/env bash
# `hook UserPromptSubmit` for a message stub draining 1, 1,000 and 100,000 parked messages,
# 70,000 tiny ones (a few dozen bytes each), one message of 100 MB, 200 messages of 1 MiB and 24
# messages of 16 MiB, against the stand-in core:
# for each, the median of the hook's whole time, of its drain (listing, reading and rendering the
# park: the TRACE line's park-drain stage) and of its emission and commit (spilling the over-cap
# context and deleting the park files), the park files it delivered and left, and its peak
# memory, also as a multiple of the bytes it delivered. A drain takes at most its byte budget
# (4 MiB, its first file whatever its size) and 1,000 files, and leaves the rest parked, so the
# last two parks, 200 MB and 384 MB, cost one drain about what 4 MiB and one 16 MiB message
# cost, and the large parks of small messages about what 1,000 of them cost. The park is
# refilled before every run (untimed) and the spill files of earlier runs removed.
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
# Each park: its name, its messages, the bytes of each body and its label.
parks=(
  "1 1 60 1 message"
  "1000 1000 60 1,000 messages"
  "100000 100000 60 100,000 messages"
  "70000tiny 70000 1 70,000 tiny messages"
  "100MB 1 $((100 << 20)) one 100 MB message"
  "200x1MiB 200 $((1 << 20)) 200 x 1 MiB"
  "24x16MiB 24 $((16 << 20)) 24 x 16 MiB"
)
for p in "${parks[@]}"; do
  read -r kind n size _ <<<"$p"
  make_park "$work/park-$kind" "$n" "$size"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-22s %10s %10s %12s %9s %9s %10s %9s\n' "parked" "whole" "drain" "emit+commit" "taken" "left" \
  "peak" "x taken"
for p in "${parks[@]}"; do
  read -r kind n _ label <<<"$p"
  : >"$work/times"
  for _ in $(seq 1 "$runs"); do
    rm -rf "$HOME/.claude" "$park" "$HOME/.kiv-claude/hook-trace.log"*
    mkdir -p "$(dirname "$park")" && cp -r "$work/park-$kind" "$park"
    /usr/bin/time -f '%e %M' -o "$work/time" "$bin" hook UserPromptSubmit <"$payload" \
      >"$work/out" 2>"$work/err"
    left=$(find "$park" -name '*.park' | wc -l)
    taken=$((n - left))
    [ "$taken" -ge 1 ] || { echo "park_drain_bench: the drain delivered nothing" >&2; exit 1; }
    # What the drain delivered: `taken` park files, all of one size in a park.
    bytes=$((taken * $(stat -c %s "$work/park-$kind/1700000000000-000001.park")))
    trace=$(grep 'TRACE UserPromptSubmit' "$work/err")
    drain=$(sed -n 's/.* park-drain=\([0-9]*\)ms.*/\1/p' <<<"$trace")
    emit=$(sed -n 's/.* emit=\([0-9]*\)ms.*/\1/p' <<<"$trace")
    commit=$(sed -n 's/.* commit=\([0-9]*\)ms.*/\1/p' <<<"$trace")
    read -r secs kb <"$work/time"
    echo "$secs $drain $((emit + commit)) $kb $taken $left $bytes" >>"$work/times"
  done
  whole=$(cut -d' ' -f1 "$work/times" | median)
  drain=$(cut -d' ' -f2 "$work/times" | median)
  rest=$(cut -d' ' -f3 "$work/times" | median)
  kb=$(cut -d' ' -f4 "$work/times" | median)
  taken=$(cut -d' ' -f5 "$work/times" | median)
  left=$(cut -d' ' -f6 "$work/times" | median)
  bytes=$(cut -d' ' -f7 "$work/times" | median)
  awk -v l="$label" -v w="$whole" -v d="$drain" -v r="$rest" -v kb="$kb" -v b="$bytes" \
    -v t="$taken" -v f="$left" 'BEGIN {
    x = b >= 1048576 ? sprintf("%9.2f", kb * 1024 / b) : sprintf("%9s", "-")  # below 1 MB the program itself weighs
    printf "%-22s %8.3f s %7d ms %9d ms %9d %9d %7.1f MB %s\n", l, w, d, r, t, f, kb / 1024, x }'
done
