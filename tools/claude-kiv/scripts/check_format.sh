#!/usr/bin/env bash
# The house's format, checked: every tracked C++ file of claude-kiv (.cpp, .h) must read as
# clang-format writes it under the repository's .clang-format (Google base, 100 columns).
# clang-format 14 (Debian bookworm's, which scripts/deps.sh installs) is the reference; another
# version may lay out a few lines otherwise. Prints each place that is off and exits 1.
# Usage: check_format.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v clang-format >/dev/null; then
  echo "check_format.sh: clang-format is not installed; scripts/deps.sh native installs it" >&2
  exit 2
fi
cd "$here"
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if ((${#files[@]} == 0)); then
  echo "check_format.sh: no tracked C++ files under $here (not a git checkout?)" >&2
  exit 2
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "format: the files above are not as clang-format writes them; run clang-format -i on them" >&2
  exit 1
fi
echo "format: ${#files[@]} files as clang-format writes them"
