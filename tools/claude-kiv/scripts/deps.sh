#!/usr/bin/env bash
# Installs, as root on Debian, whichever of the given packages are missing, and (set claude-code,
# part of all) the pinned Claude Code versions the end-to-end tests run, from the npm registry into
# ~/.cache/claude-kiv-e2e/<version> (a version already there is not installed again).
# Usage: deps.sh SET...; the sets: build (what any build needs), native (build, and what the
# Linux tests, the fuzz targets, the format check and the demo run), mingw (the Windows cross
# compiler), windows (mingw and wine), claude-code, format (clang-format alone, which the test
# command's first step needs), all.
set -euo pipefail
build=(cmake ninja-build g++ googletest nlohmann-json3-dev)
# `time` is /usr/bin/time, which a memory test measures the hook with; tmux and jq serve the
# end-to-end tests, the demo and the benchmarks; clang-format checks the sources' style.
native=("${build[@]}" clang clang-format jq tmux time)
mingw=(g++-mingw-w64-x86-64-posix)
# The 64-bit wine alone runs the x86-64 tests; the 32-bit half (wine32:i386, a multiarch
# install of several hundred megabytes) is not needed, and test.sh silences wine's hint for it.
windows=("${mingw[@]}" wine wine64)
here=$(cd "$(dirname "$0")/.." && pwd)

install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  [ -n "${apt_updated:-}" ] || { apt-get update -qq; apt_updated=1; }
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The fuzzer and sanitizer runtimes clang links are only a Recommends of clang, so the install
# above leaves them out: take the runtime package of the clang that is there.
clang_runtime() {
  command -v clang >/dev/null || return 0
  [ -z "$(find "$(clang -print-resource-dir)/lib" -name 'libclang_rt.fuzzer*' 2>/dev/null)" ] ||
    return 0
  local v
  v=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
  install_missing "libclang-rt-$v-dev"
}

# Claude Code runs on node; Debian's node (and npm) is enough for the versions pinned in
# tests/e2e/versions.txt. A node that is already there (from another source) is kept.
node_and_npm() {
  local want=()
  command -v node >/dev/null || want+=(nodejs)
  command -v npm >/dev/null || want+=(npm)
  [ ${#want[@]} -eq 0 ] || install_missing "${want[@]}"
}

claude_code() {
  node_and_npm
  local cache=${CLAUDE_KIV_E2E_CACHE:-$HOME/.cache/claude-kiv-e2e} v
  for v in $(grep -v '^#' "$here/tests/e2e/versions.txt"); do
    [ -x "$cache/$v/node_modules/.bin/claude" ] && continue
    echo "installing Claude Code $v into $cache/$v"
    mkdir -p "$cache/$v"
    npm install --prefix "$cache/$v" --no-audit --no-fund --loglevel=error \
      "@anthropic-ai/claude-code@$v" >/dev/null
  done
}

[ $# -gt 0 ] || set -- all
for set in "$@"; do
  case "$set" in
    build) install_missing "${build[@]}" ;;
    format) install_missing clang-format ;;
    native) install_missing "${native[@]}"; clang_runtime ;;
    mingw) install_missing "${mingw[@]}" ;;
    windows) install_missing "${windows[@]}" ;;
    claude-code) claude_code ;;
    all) install_missing "${native[@]}" "${windows[@]}"; clang_runtime; claude_code ;;
    *)
      echo "deps.sh: unknown set $set; use build, format, native, mingw, windows, claude-code or all" >&2
      exit 2
      ;;
  esac
done
exit 0
