#!/usr/bin/env bash
# Every benchmark ratio in one run: the hook's start, then translate's throughput and parking.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
echo "== hook start (median of ${1:-400} runs each, ratio to the empty C program)"
bash "$here/hook_bench.sh" "${1:-400}"
echo "== translate (time ratios)"
bash "$here/translate_bench.sh" "" "${2:-5}"
