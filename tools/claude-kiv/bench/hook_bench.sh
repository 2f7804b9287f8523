#!/usr/bin/env bash
# Start-up cost of the hook against an empty native C program: every command runs in turn, many
# times, and each one's median is set against the empty program's. The hook's start is timed on
# an event with nothing to do that stays quiet (a PostToolUse outside any endpoint: it reads its
# payload and returns, writing nothing); an unknown event, which logs one line at every run, is a
# row of its own. Beside the release build itself (static, position independent), the same
# objects are linked three more ways to show what each link buys: against the shared C++
# runtime, with only libstdc++ and libgcc static, and static at a fixed address. Every command
# gets the same payload on its standard input (bench/feed.c).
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
export HOME="$work/home"
unset KIV_ENDPOINT_ID
mkdir -p "$HOME"
payload="$work/post-tool-use.json"
printf '%s\n' '{"session_id":"0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b","hook_event_name":"PostToolUse","tool_name":"Read","tool_input":{"file_path":"/tmp/x"},"tool_response":{}}' >"$payload"

# The quiet event must stay quiet: no line in the trace log, nothing on either output.
"$bin" hook PostToolUse <"$payload" >"$work/out" 2>&1
if [ -s "$work/out" ] || [ -e "$HOME/.kiv-claude" ]; then
  echo "hook PostToolUse was not quiet: $(cat "$work/out")" >&2
  exit 1
fi

"$work/spawn_times" "$runs" \
  "empty C program" "$feed" "$payload" "$work/empty" -- \
  "claude-kiv --version" "$feed" "$payload" "$bin" --version -- \
  "hook PostToolUse (quiet)" "$feed" "$payload" "$bin" hook PostToolUse -- \
  "  shared libstdc++" "$feed" "$payload" "$work/shared-runtime" hook PostToolUse -- \
  "  static libstdc++/libgcc" "$feed" "$payload" "$work/static-runtime" hook PostToolUse -- \
  "  static, fixed address" "$feed" "$payload" "$work/static-fixed" hook PostToolUse -- \
  "hook FutureEvent (logs)" "$feed" "$payload" "$bin" hook FutureEvent
