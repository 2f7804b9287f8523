# Sourced by the hook benchmarks that run against the stand-in core, with the build folder as
# its one argument (empty: $CLAUDE_KIV_BENCH_BUILD when set, which points the benchmarks that
# take no build folder at one, else a Release build in build/linux, made here). It sets `here`,
# `build`, `bin` (the program), `work` (a temporary folder removed at exit) and `feed` (runs a
# command with a file on its standard input), and makes sure hyperfine and jq are there.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
command -v hyperfine >/dev/null || { apt-get install -y -qq hyperfine >/dev/null; }
command -v jq >/dev/null || { apt-get install -y -qq jq >/dev/null; }
build=${1:-${CLAUDE_KIV_BENCH_BUILD:-}}
if [ -z "$build" ]; then
  bash "$here/scripts/deps.sh" native
  cmake -S "$here" -B "$here/build/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$here/build/linux" claude-kiv standin >/dev/null
  build="$here/build/linux"
fi
build=$(cd "$build" && pwd)  # the hook takes only absolute PATH entries
bin="$build/claude-kiv"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gcc -O2 -o "$work/feed" "$here/bench/feed.c"
feed="$work/feed"
