#!/usr/bin/env bash
# Builds claude-kiv and runs its main jobs on the bundled example, against the stand-in core:
# hook events as Claude Code would run them, and one translate run as the core would.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh" native
# The first build takes some minutes: ninja's own progress lines show how far it is.
echo "== building claude-kiv and the stand-in core (Release) in build/linux"
cmake -S "$here" -B "$here/build/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$here/build/linux" claude-kiv standin
echo
bin="$here/build/linux/claude-kiv"
ex="$here/examples"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" USERPROFILE="$work/home"
mkdir -p "$HOME"
export PATH="$here/build/linux/standin-bin:$PATH"   # the stand-in `kiv`
export STANDIN_LOG="$work/core-calls.jsonl" STANDIN_SCRIPT="$ex/core-script.json"
export KIV_ENDPOINT_ID=tavo

show_core_calls() {
  if [ -s "$STANDIN_LOG" ]; then
    jq -c '{argv, stdin, env: (.env | with_entries(select(.value != null)))}' "$STANDIN_LOG"
  else
    echo "(none)"
  fi
  : >"$STANDIN_LOG"
}

echo "\$ claude-kiv --version"
"$bin" --version
echo

export CLAUDE_ENV_FILE="$work/claude-env.sh"   # where SessionStart exports the session's variables
echo "== Claude Code runs: claude-kiv hook SessionStart  (payload: examples/session-start.json)"
out=$("$bin" hook SessionStart <"$ex/session-start.json" 2>"$work/hook-stderr")
echo "-- what Claude Code sees on standard output:"
printf '%s\n' "$out"
echo "-- the brief in it, as the session receives it:"
printf '%s\n' "$out" | jq -r .hookSpecificOutput.additionalContext
echo "-- what the core was asked (kiv argv, stdin, chosen environment):"
show_core_calls
echo "-- the hook's diagnostics:"
[ -s "$work/hook-stderr" ] && cat "$work/hook-stderr" || echo "(none)"
echo "-- lines exported to the session (\$CLAUDE_ENV_FILE; KIV_HOST_PID is this demo's shell here):"
cat "$CLAUDE_ENV_FILE"
echo

echo "== Claude Code runs: claude-kiv hook SubagentStart  (payload: examples/subagent-start.json)"
out=$("$bin" hook SubagentStart <"$ex/subagent-start.json" 2>"$work/hook-stderr")
echo "-- what Claude Code sees on standard output:"
[ -n "$out" ] && printf '%s\n' "$out" || echo "(nothing: this event answers with no context)"
echo "-- what the core was asked (kiv argv, stdin, chosen environment):"
show_core_calls
echo "-- the hook's diagnostics (standard error and ~/.kiv-claude/hook-trace.log):"
cat "$work/hook-stderr"
echo "-- state left for later hook runs:"
(cd "$HOME/.kiv-claude" 2>/dev/null && find state -type f -exec sh -c 'printf "%s = %s\n" "$1" "$(cat "$1")"' _ {} \;) || echo "(none)"
echo

echo "== The core runs: claude-kiv translate --id tavo  (event lines: examples/translate-events.jsonl)"
if "$bin" translate --id tavo <"$ex/translate-events.jsonl" >"$work/keys.jsonl" 2>"$work/tr-stderr"; then
  echo "-- what the core types into the session (one keystroke list per answered line):"
  cat "$work/keys.jsonl"
  echo "-- translate's diagnostics:"
  cat "$work/tr-stderr"
  echo "-- messages parked for the next hook drain (~/.kiv-claude/msgpark/tavo):"
  for f in "$HOME"/.kiv-claude/msgpark/tavo/*.park; do
    [ -e "$f" ] || { echo "(none)"; break; }
    printf '%s: %s\n' "$(basename "$f")" "$(cat "$f")"
  done
else
  cat "$work/tr-stderr"
fi
echo

echo "== Claude Code runs: claude-kiv hook UserPromptSubmit  (payload: examples/user-prompt-submit.json,"
echo "   the stub translate typed; the session is perched since SessionStart above)"
out=$("$bin" hook UserPromptSubmit <"$ex/user-prompt-submit.json" 2>"$work/hook-stderr")
echo "-- what Claude Code adds to the session's context (plain standard output):"
printf '%s\n' "$out"
echo "-- what the core was asked (kiv argv, stdin, chosen environment):"
show_core_calls
echo "-- the hook's diagnostics:"
cat "$work/hook-stderr"
echo "-- the msg park after the drain was committed:"
ls "$HOME/.kiv-claude/msgpark/tavo/"*.park 2>/dev/null || echo "(empty)"
