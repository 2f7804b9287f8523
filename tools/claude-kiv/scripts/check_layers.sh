#!/usr/bin/env bash
# The house's layers, checked from the sources' include lines: an area includes only areas below
# it (never one beside it), a wing of hook/ only its own wing or the wings below it, and nothing
# outside platform/ includes a system's C header (<windows.h>, <unistd.h>, ...), since every
# operating-system call lives there. main/ only routes, so it sees another area only through its
# face: a subcommand's `run.h` (the hook's `entry.h`, alt's `init.h`) and platform's
# `platform.h`; util/'s small helpers have no face and are open to it. Prints each include that
# breaks a rule and exits 1.
# Usage: check_layers.sh [source folder]   (default: the src/ beside this script)
set -euo pipefail
src=${1:-"$(cd "$(dirname "$0")/.." && pwd)/src"}

# Areas, lowest first; areas on one line are beside each other.
area_levels='
platform util
claude_home tag_scan
stub accounts msg_park
claude_code
hook translate digest history interrupt_watch launch psyche echo_commune alt post_update
main'
# hook/'s wings, lowest first; a file at hook/'s root (the entry and its real environment)
# stands above them all.
wing_levels='base context legs events'
# The faces main/ may include besides every `<area>/run.h` and util/.
main_faces=' hook/entry.h alt/init.h platform/platform.h '

declare -A level=() wing_rank=()
n=0
while read -r line; do
  [[ -z $line ]] && continue
  for area in $line; do level[$area]=$n; done
  n=$((n + 1))
done <<<"$area_levels"
n=0
for wing in $wing_levels; do wing_rank[$wing]=$n; n=$((n + 1)); done
root_rank=$n

# The rank of a path below hook/ into `rank` ("events/stop.cpp" -> events; "entry.h" -> the
# root).
rank_of_hook_path() {
  local first=${1%%/*}
  if [[ $first != "$1" && -n ${wing_rank[$first]+x} ]]; then
    rank=${wing_rank[$first]}
  else
    rank=$root_rank
  fi
}

faults=0
fault() {
  echo "$1: $2" >&2
  faults=$((faults + 1))
}

# Whether main/ may include "$1/$2": a face, or util/.
main_may_include() {
  [[ $1 == util || $2 == run.h || $main_faces == *" $1/$2 "* ]]
}

declare -A unplaced=()
while IFS= read -r line; do
  file=${line%%:*}
  inc=${line#*:}
  rel=${file#"$src"/}
  area=${rel%%/*}
  if [[ -z ${level[$area]+x} ]]; then
    [[ -n ${unplaced[$area]+x} ]] || fault "$rel" "is in an area that has no place in the layer order"
    unplaced[$area]=1
    continue
  fi
  if [[ $inc =~ ^#include\ \<([^\>]*\.h)\> ]]; then
    [[ $area == platform ]] || fault "$rel" "includes the system header <${BASH_REMATCH[1]}> outside platform/"
    continue
  fi
  [[ $inc =~ ^#include\ \"([a-z_0-9]+)/(.*)\" ]] || continue
  target=${BASH_REMATCH[1]}
  rest=${BASH_REMATCH[2]}
  if [[ -z ${level[$target]+x} ]]; then
    fault "$rel" "includes \"$target/$rest\" from an area that has no place in the layer order"
  elif [[ $target != "$area" ]]; then
    if ((level[$target] >= level[$area])); then
      fault "$rel" "includes \"$target/$rest\": $target/ is not below $area/"
    elif [[ $area == main ]] && ! main_may_include "$target" "$rest"; then
      fault "$rel" "includes \"$target/$rest\": main/ sees $target/ only through its face"
    fi
  elif [[ $area == hook ]]; then
    rank_of_hook_path "${rel#hook/}"
    from=$rank
    rank_of_hook_path "$rest"
    ((rank <= from)) || fault "$rel" "includes \"hook/$rest\" from a lower wing of hook/"
  fi
done < <(grep -rHE '^#include ' --include='*.cpp' --include='*.h' "$src" | LC_ALL=C sort)

if ((faults > 0)); then
  echo "$faults include(s) break the layer order" >&2
  exit 1
fi
echo "layers: every include runs downward"
