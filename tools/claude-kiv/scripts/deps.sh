#!/usr/bin/env bash
# Installs, as root on Debian, whichever of the given packages are missing, and (set claude-code,
# part of all) the pinned Claude Code versions the end-to-end tests run, from the npm registry into
# ~/.cache/claude-kiv-e2e/<version> (a version already there is not installed again).
# Usage: deps.sh native|windows|claude-code|all
set -euo pipefail
native=(cmake ninja-build g++ clang googletest nlohmann-json3-dev jq tmux)
windows=(g++-mingw-w64-x86-64-posix wine wine64)
here=$(cd "$(dirname "$0")/.." && pwd)

# Claude Code runs on node; Debian's node is enough for the versions pinned in tests/e2e/versions.txt.
claude_code() {
  command -v node >/dev/null && command -v npm >/dev/null ||
    { echo "deps.sh: node and npm are needed for the Claude Code end-to-end tests" >&2; exit 1; }
  local cache=${CLAUDE_KIV_E2E_CACHE:-$HOME/.cache/claude-kiv-e2e} v
  for v in $(grep -v '^#' "$here/tests/e2e/versions.txt"); do
    [ -x "$cache/$v/node_modules/.bin/claude" ] && continue
    echo "installing Claude Code $v into $cache/$v"
    mkdir -p "$cache/$v"
    npm install --prefix "$cache/$v" --no-audit --no-fund --loglevel=error \
      "@anthropic-ai/claude-code@$v" >/dev/null
  done
}

case "${1:-all}" in
  native) want=("${native[@]}") ;;
  windows) want=("${windows[@]}") ;;
  claude-code) claude_code; exit 0 ;;
  all) want=("${native[@]}" "${windows[@]}") ;;
  *) echo "deps.sh: unknown set ${1}; use native, windows, claude-code or all" >&2; exit 2 ;;
esac
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
[ "${1:-all}" = all ] && claude_code
exit 0
