#!/usr/bin/env bash
# Builds claude-kiv three times and runs every test: natively on Linux with AddressSanitizer and
# UndefinedBehaviorSanitizer, the libFuzzer targets (clang) for a short fixed time each, then the
# Windows x86-64 build under wine. Every build treats a compiler warning as an error. Before
# anything is built, the include lines are checked against the house's layer order and the C++
# files against its clang-format style.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
echo "== Include layers and format"
bash "$here/scripts/check_layers.sh"
bash "$here/scripts/deps.sh" format
bash "$here/scripts/check_format.sh"
jobs=$(nproc 2>/dev/null || echo 2)
bash "$here/scripts/deps.sh" all

echo "== Linux build (ASan, UBSan)"
cmake -S "$here" -B "$here/build/linux-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCLAUDE_KIV_SANITIZE=ON -DCLAUDE_KIV_WERROR=ON >/dev/null
ninja -C "$here/build/linux-asan"
(cd "$here/build/linux-asan" && ctest --output-on-failure -j "$jobs")

echo "== Fuzz targets (clang, libFuzzer, ASan, UBSan), 15 s each"
CC=clang CXX=clang++ cmake -S "$here" -B "$here/build/fuzz" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCLAUDE_KIV_FUZZ=ON -DCLAUDE_KIV_WERROR=ON >/dev/null
ninja -C "$here/build/fuzz"
(cd "$here/build/fuzz" && ctest --output-on-failure -j 4)

echo "== Windows build (mingw-w64), tests under wine"
cmake -S "$here" -B "$here/build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" -DCLAUDE_KIV_WERROR=ON >/dev/null
ninja -C "$here/build/windows"
# The programs are x86-64 and run on the 64-bit wine alone; -all also keeps Debian's wine
# wrapper from printing its hint that wine32 (the 32-bit half, not needed here) is missing.
export WINEDEBUG=-all
# A fresh wine prefix is made on first use; do it before the timed tests start.
wineboot -i >/dev/null 2>&1 || true
# The cases run in shards side by side (tests/CMakeLists.txt). wine 8 now and then fails to start
# a child process under load (an access violation or "Internal error" inside wine, not in the
# program); a failed shard gets one more go, and a fault that is really ours fails both.
cd "$here/build/windows"
if ! ctest --output-on-failure --timeout 900 -j "$jobs"; then
  echo "== Windows tests failed under wine; running the failed shards once more to tell a wine flake from a fault"
  ctest --output-on-failure --timeout 900 --rerun-failed
fi
