#!/usr/bin/env bash
# Start-up cost of the hook against an empty native C program: every command runs in turn, many
# times, and each one's median is set against the empty program's. Beside the release build
# itself (static, position independent), the same objects are linked three more ways to show
# what each link buys: against the shared C++ runtime, with only libstdc++ and libgcc static,
# and static at a fixed address.
# Usage: hook_bench.sh [runs]   (builds the release build in build/linux; default 400 runs)
set -euo pipefail
runs=${1:-400}
source "$(dirname "$0")/common.sh" ""

printf 'int main(void) { return 0; }\n' >"$work/empty.c"
gcc -O2 -o "$work/empty" "$work/empty.c"
gcc -O2 -o "$work/spawn_times" "$here/bench/spawn_times.c"
objects=("$build/CMakeFiles/claude-kiv.dir/src/main/main.cpp.o" "$build/libclaude_kiv_core.a")
g++ -O2 -o "$work/shared-runtime" "${objects[@]}"
g++ -O2 -o "$work/static-runtime" "${objects[@]}" -static-libstdc++ -static-libgcc
g++ -O2 -o "$work/static-fixed" "${objects[@]}" -static
export HOME="$work"

"$work/spawn_times" "$runs" \
  "empty C program" "$work/empty" -- \
  "claude-kiv --version" "$bin" --version -- \
  "hook FutureEvent" "$bin" hook FutureEvent -- \
  "  shared libstdc++" "$work/shared-runtime" hook FutureEvent -- \
  "  static libstdc++/libgcc" "$work/static-runtime" hook FutureEvent -- \
  "  static, fixed address" "$work/static-fixed" hook FutureEvent
