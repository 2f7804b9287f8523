#!/usr/bin/env bash
# Runs every fuzz target longer than the test suite does: fuzz.sh [seconds-each] (default 600).
# New inputs collect in build/fuzz/fuzz-corpus/<target>/ and are kept between runs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
CC=clang CXX=clang++ cmake -S "$here" -B "$here/build/fuzz" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCLAUDE_KIV_FUZZ=ON >/dev/null
ninja -C "$here/build/fuzz"
for name in translate_line render_frames envelope payload; do
  echo "== $name ($seconds s)"
  "$here/build/fuzz/tests/fuzz/${name}_fuzz" -max_total_time="$seconds" -max_len=8192 \
    -timeout=10 -dict="$here/tests/fuzz/fuzz.dict" "$here/build/fuzz/fuzz-corpus/$name" \
    "$here/tests/fuzz/seeds/$name"
done
