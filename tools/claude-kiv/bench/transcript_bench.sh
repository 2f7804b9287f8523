#!/usr/bin/env bash
# `claude-kiv digest` and `claude-kiv history` over a generated transcript of about 100 MB,
# against `jq -c 'select(.type=="assistant")'` and `cat` on the same file, in one run. Prints
# the time ratios and the peak memory of each; a 10 MB transcript is run too, to show that the
# peak memory of digest and history does not grow with the file.
# Usage: transcript_bench.sh [path/to/claude-kiv [megabytes [rounds]]]
#        (default: builds the release build in build/linux; 100 MB; 5 rounds)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-}
mb=${2:-100}
rounds=${3:-5}
if [ -z "$bin" ]; then
  bash "$here/scripts/deps.sh" native
  cmake -S "$here" -B "$here/build/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$here/build/linux" claude-kiv >/dev/null
  bin="$here/build/linux/claude-kiv"
fi
command -v jq >/dev/null || { echo "transcript_bench: jq is needed (apt-get install jq)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "transcript_bench: GNU time is needed (apt-get install time)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A session's turns as Claude Code writes them: typed prompts, stubs with their delivery hook
# output, assistant texts and tool calls, and tool results (the bulk of a real transcript).
generate() {  # megabytes, output file
  awk -v limit="$(($1 * 1024 * 1024))" 'BEGIN {
    q = "\\\""
    filler = ""
    for (k = 0; k < 40; k++) filler = filler "line " k " of a tool result with some code in it\\n"
    size = 0
    for (i = 0; size < limit; i++) {
      ts = sprintf("2026-06-15T10:%02d:%02d.%03dZ", (i / 60) % 60, i % 60, i % 1000)
      m = i % 6
      if (m == 0) {
        l = "{\"type\":\"user\",\"timestamp\":\"" ts "\",\"uuid\":\"u" i "\",\"message\":{\"role\":\"user\",\"content\":\"please look at item " i " \xe2\x80\x94 and fix it\"}}"
      } else if (m == 1) {
        l = "{\"type\":\"assistant\",\"timestamp\":\"" ts "\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"thinking\",\"thinking\":\"considering " i "\"},{\"type\":\"text\",\"text\":\"Looking at item " i " now.\"},{\"type\":\"tool_use\",\"id\":\"t" i "\",\"name\":\"Read\",\"input\":{\"file_path\":\"src/file" i ".cpp\",\"limit\":200}}]}}"
      } else if (m == 2) {
        l = "{\"type\":\"user\",\"timestamp\":\"" ts "\",\"toolUseResult\":{\"ok\":true},\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":\"t" i "\",\"content\":\"" filler "\"}]}}"
      } else if (m == 3) {
        l = "{\"type\":\"user\",\"timestamp\":\"" ts "\",\"message\":{\"role\":\"user\",\"content\":\"<msg from=" q "brenn" q " id=" q "m" i q "/>\"}}"
      } else if (m == 4) {
        l = "{\"type\":\"attachment\",\"timestamp\":\"" ts "\",\"attachment\":{\"type\":\"hook_success\",\"hookName\":\"UserPromptSubmit\",\"content\":\"<zaru_messages from=" q "brenn" q " id=" q "m" i q ">the review of item " i " is done</zaru_messages>\"}}"
      } else {
        l = "{\"type\":\"assistant\",\"timestamp\":\"" ts "\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"tool_use\",\"id\":\"b" i "\",\"name\":\"Bash\",\"input\":{\"command\":\"make test-" i "\",\"description\":\"run the tests\"}},{\"type\":\"text\",\"text\":\"Done with " i ".\"}]}}"
      }
      print l
      size += length(l) + 1
    }
  }' >"$2"
}

# One timed run of a command over the transcript, output into a pipe as the core reads it (a
# file would let cat copy inside the kernel): appends "wall-seconds cpu-seconds peak-kB" to
# $work/<name>.times. On a busy machine the processor time is the steadier measure of the work.
timed() {
  local name=$1 file=$2
  shift 2
  /usr/bin/time -f "%e %U %S %M" -a -o "$work/$name.times" "$@" <"$file" 2>"$work/err" |
    cat >"$work/$name.out"
  [ "${PIPESTATUS[0]}" -eq 0 ] || {
    echo "transcript_bench: $* failed:" >&2
    cat "$work/err" >&2
    exit 1
  }
}

# "median-wall median-cpu largest-peak-kB" of the runs of one name.
summary() {
  awk '{ print $1, $2 + $3, $4 }' "$work/$1.times" | awk '
    { w[NR] = $1; c[NR] = $2; if ($3 > m) m = $3 }
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END { printf "%.3f %.3f %d\n", median(w, NR), median(c, NR), m }'
}

run_size() {  # megabytes
  local root="$work/cfg$1"
  mkdir -p "$root/projects/-bench"
  local log="$root/projects/-bench/bench-session.jsonl"
  generate "$1" "$log"
  export HOME="$work/home" USERPROFILE="$work/home" CLAUDE_CONFIG_DIR="$root"
  rm -f "$work"/*.times
  # The commands run in turn, round after round, so a machine whose load changes weighs on
  # every side alike; medians are reported.
  for _ in $(seq "$rounds"); do
    timed digest "$log" "$bin" digest --session bench-session
    timed history "$log" "$bin" history --session bench-session
    timed jq "$log" jq -c 'select(.type=="assistant")'
    timed cat "$log" cat
  done
  cmp -s "$work/history.out" "$log" || { echo "transcript_bench: history output differs" >&2; exit 1; }
  records=$(wc -l <"$work/digest.out")
  read -r w_digest c_digest m_digest < <(summary digest)
  read -r w_history c_history m_history < <(summary history)
  read -r w_jq c_jq m_jq < <(summary jq)
  read -r w_cat c_cat m_cat < <(summary cat)
  awk -v mb="$(($(stat -c %s "$log") / 1048576))" -v r="$records" -v n="$rounds" \
    -v wd="$w_digest" -v cd="$c_digest" -v md="$m_digest" \
    -v wh="$w_history" -v ch="$c_history" -v mh="$m_history" \
    -v wj="$w_jq" -v cj="$c_jq" -v mj="$m_jq" -v wc="$w_cat" -v cc="$c_cat" -v mc="$m_cat" '
    function ratio(a, b) { return a / (b > 0 ? b : 0.001) }
    BEGIN {
    printf "transcript %d MB, %d digest records (medians of %d rounds)\n", mb, r, n
    printf "                        wall s   cpu s   peak kB\n"
    printf "  claude-kiv digest    %7.2f %7.2f %9d\n", wd, cd, md
    printf "  jq select(assistant) %7.2f %7.2f %9d\n", wj, cj, mj
    printf "  claude-kiv history   %7.2f %7.2f %9d\n", wh, ch, mh
    printf "  cat                  %7.2f %7.2f %9d\n", wc, cc, mc
    printf "  digest / jq    wall %5.2f  cpu %5.2f   (target <= 0.5)\n", ratio(wd, wj), ratio(cd, cj)
    printf "  history / cat  wall %5.2f  cpu %5.2f   (target <= 1.2)\n", ratio(wh, wc), ratio(ch, cc)
  }'
}

run_size $((mb / 10 > 0 ? mb / 10 : 1))
run_size "$mb"
