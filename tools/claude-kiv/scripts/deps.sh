#!/usr/bin/env bash
# Installs, as root on Debian, whichever of the given packages are missing.
# Usage: deps.sh native|windows|all
set -euo pipefail
native=(cmake ninja-build g++ clang googletest nlohmann-json3-dev jq)
windows=(g++-mingw-w64-x86-64-posix wine wine64)
case "${1:-all}" in
  native) want=("${native[@]}") ;;
  windows) want=("${windows[@]}") ;;
  all) want=("${native[@]}" "${windows[@]}") ;;
  *) echo "deps.sh: unknown set ${1}; use native, windows or all" >&2; exit 2 ;;
esac
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
