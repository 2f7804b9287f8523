#!/usr/bin/env bash
# The hook benchmarks of two builds side by side, to show that a change which should not touch
# the program's speed (a code move) did not: each benchmark runs for the build before, then the
# build after, then both once more, so that a machine whose load drifts weighs on both alike.
# Compare each figure of "after" with the spread of the two "before" runs.
# Usage: compare_builds.sh <build before> <build after> [rounds]
#   A build folder holds claude-kiv, standin-bin/, libclaude_kiv_core.a and the object of
#   src/main/main.cpp (a Release build: cmake -DCMAKE_BUILD_TYPE=Release, ninja claude-kiv
#   standin). rounds: how often each pair runs (default 2).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 <build before> <build after> [rounds]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
before=$(cd "$1" && pwd)
after=$(cd "$2" && pwd)
rounds=${3:-2}

bench() {   # bench LABEL BUILD SCRIPT [ARGS...]: the ones without a build folder argument get it
  local label=$1 build=$2 script=$3
  shift 3
  echo "---- $script ($label: $build) load: $(cut -d' ' -f1-3 /proc/loadavg)"
  case $script in
    hook_bench.sh | session_start_bench.sh)
      CLAUDE_KIV_BENCH_BUILD=$build bash "$here/$script" "$@" ;;
    *) bash "$here/$script" "$build" "$@" ;;
  esac
}

for script in hook_bench.sh session_start_bench.sh user_prompt_submit_bench.sh \
  pre_tool_use_bench.sh turn_end_bench.sh transcript_tail_bench.sh; do
  echo "==== $script"
  for _ in $(seq 1 "$rounds"); do
    bench before "$before" "$script"
    bench after "$after" "$script"
  done
done
