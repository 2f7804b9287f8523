#!/usr/bin/env bash
# Builds the program alone (release builds, no tests), installing as root on Debian only what
# the build needs:
#   linux:   tools/claude-kiv/build/linux/claude-kiv          (static, for Linux x86-64)
#   windows: tools/claude-kiv/build/windows/claude-kiv.exe    (static, for Windows x86-64)
# Usage: build.sh [linux|windows|all] (default all)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-all}
case "$what" in
  linux) bash "$here/scripts/deps.sh" build ;;
  windows | all) bash "$here/scripts/deps.sh" build mingw ;;
  *) echo "build.sh: unknown build $what; use linux, windows or all" >&2; exit 2 ;;
esac

if [ "$what" != windows ]; then
  echo "== Linux build (Release) in build/linux"
  cmake -S "$here" -B "$here/build/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$here/build/linux" claude-kiv
fi
if [ "$what" != linux ]; then
  echo "== Windows build (Release, mingw-w64) in build/windows"
  cmake -S "$here" -B "$here/build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" >/dev/null
  ninja -C "$here/build/windows" claude-kiv
fi
echo
[ "$what" != windows ] && echo "Linux:   $here/build/linux/claude-kiv"
[ "$what" != linux ] && echo "Windows: $here/build/windows/claude-kiv.exe"
exit 0
