#!/usr/bin/env bash
# Every `#include "..."` in src/ follows the graph of the libraries, and the
# README's layout table says the same graph. The graph is the one the build
# declares (each sorvane_library's SOURCES, TESTS and USES, written to
# library_graph.txt in the build folder when configuring):
# - every .cpp and .h under src/ belongs to exactly one library or program;
# - a file includes headers of its own library and of the libraries it USES
#   only; a unit test may include tests/support/ too;
# - every library USES only what its files include, the graph has no loop, and
#   no library reaches one of its NEVER;
# - the README's layout table has one row per library, naming its folder (or
#   files) and what it uses.
# A failure names the file and line, and what to change.
#
# Usage: include_graph.sh <sorvane-binary> <source-dir> <build-dir>
set -euo pipefail

source_dir=$2
graph=$3/library_graph.txt
source "$(dirname "$0")/lib/script_test.bash"

[[ -f $graph ]] || {
  echo "FAIL: no $graph: configure the build first" >&2
  exit 1
}
cd "$source_dir"

declare -A uses never owner role declared used
libraries=()
while read -r kind name rest; do
  case $kind in
    library | program)
      libraries+=("$name")
      uses[$name]=$rest
      ;;
    declared) declared[$name]=$rest ;;
    never) never[$name]=$rest ;;
    source | test)
      [[ -z ${owner[$rest]:-} ]] ||
        fail "$rest: in the lists of both ${owner[$rest]} and $name; a file belongs to one library"
      owner[$rest]=$name
      role[$rest]=$kind
      ;;
  esac
done <"$graph"

# uses_of A B: A lists B in its USES.
uses_of() { [[ " ${uses[$1]} " == *" $2 "* ]]; }

# reaches A B: B is A, or A depends on B through the graph.
reaches() {
  local to=$2 seen=" " stack=("$1") next item
  while ((${#stack[@]})); do
    item=${stack[-1]}
    unset 'stack[-1]'
    [[ $item == "$to" ]] && return 0
    [[ $seen == *" $item "* ]] && continue
    seen+="$item "
    for next in ${uses[$item]:-}; do stack+=("$next"); done
  done
  return 1
}

# Every file of src/ in one list.
while IFS= read -r file; do
  [[ -n ${owner[$file]:-} ]] && continue
  folder=${file%/*}
  if [[ -f $folder/CMakeLists.txt ]]; then
    fail "$file: in no library's list: add it to SOURCES or TESTS in $folder/CMakeLists.txt"
  else
    fail "$file: $folder/ is a folder the build does not know: give it a CMakeLists.txt" \
      "that declares its library (sorvane_library) and add it to the CMakeLists.txt above it"
  fi
done < <(find src -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)

# Every include of a listed file, against the graph.
for file in "${!owner[@]}"; do
  [[ -f $file ]] || continue
  self=${owner[$file]}
  while IFS=: read -r line included; do
    included=${included#*\"}
    included=${included%%\"*}
    if [[ -f ${file%/*}/$included ]]; then
      target=${file%/*}/$included
    elif [[ -f src/$included ]]; then
      target=src/$included
    elif [[ ${role[$file]} == test && $included == support/* && -f tests/$included ]]; then
      continue
    else
      fail "$file:$line: #include \"$included\" names no file of src/"
      continue
    fi
    other=${owner[$target]:-}
    [[ -z $other || $other == "$self" ]] && continue
    if uses_of "$self" "$other"; then
      [[ ${role[$file]} == source ]] && used[$self:$other]=1
    elif reaches "$other" "$self"; then
      fail "$file:$line: #include \"$included\" runs the wrong way: $other uses $self," \
        "so $self may not use $other"
    else
      fail "$file:$line: #include \"$included\" is of $other, which $self does not use" \
        "(${declared[$self]} gives it: ${uses[$self]:-nothing})"
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done

# Every edge used, and no loop.
edges=
for self in "${libraries[@]}"; do
  for other in ${uses[$self]}; do
    edges+="$self $other"$'\n'
    [[ -n ${used[$self:$other]:-} ]] ||
      fail "${declared[$self]}: $self USES $other, but no file of $self includes a header of $other"
  done
done
if ! printf '%s' "$edges" | tsort >/dev/null 2>"$work/loop"; then
  fail "the libraries depend on each other in a loop:"$'\n'"$(cat "$work/loop")"
else
  for self in "${libraries[@]}"; do
    for forbidden in ${never[$self]:-}; do
      for other in ${uses[$self]}; do
        reaches "$other" "$forbidden" &&
          fail "${declared[$self]}: $self may never use $forbidden, but it does through $other"
      done
    done
  done
fi

# The README's layout table: | `path` ... | `library` | `used`, ... | what |
readme_row() {
  local name=$1 paths=$2 listed=
  local other
  for other in ${uses[$name]}; do listed+="${listed:+, }\`$other\`"; done
  echo "| $paths | \`$name\` | ${listed:-nothing} | ... |"
}
declare -A row_paths row_uses
while IFS='|' read -r _ paths name listed _; do
  name=$(echo "$name" | tr -d '` ')
  [[ -n $name ]] || continue
  row_paths[$name]=$paths
  row_uses[$name]=$(echo "$listed" | grep -o '`[^`]*`' | tr -d '`' | LC_ALL=C sort | xargs || true)
done < <(sed -n '/^## Layout of the source/,/^## /p' README.md | grep '^| `')

for name in "${libraries[@]}"; do
  files=()
  for file in "${!owner[@]}"; do [[ ${owner[$file]} == "$name" ]] && files+=("$file"); done
  common=$(printf '%s\n' "${files[@]}" | sed 's|/[^/]*$|/|' | LC_ALL=C sort -u | head -n 1)
  if [[ -z ${row_paths[$name]+set} ]]; then
    fail "README.md: the layout table has no row for $name; it reads:"$'\n'"$(readme_row "$name" "\`$common\`")"
    continue
  fi
  want=$(echo "${uses[$name]}" | xargs -n 1 2>/dev/null | LC_ALL=C sort | xargs || true)
  [[ ${row_uses[$name]} == "$want" ]] ||
    fail "README.md: the row of $name says it uses '${row_uses[$name]:-nothing}', the build" \
      "'${uses[$name]:-nothing}'; it reads:"$'\n'"$(readme_row "$name" "$(sed 's/^ *//; s/ *$//' <<<"${row_paths[$name]}")")"
  patterns=$(echo "${row_paths[$name]}" | grep -o '`[^`]*`' | tr -d '`' || true)
  for file in "${files[@]}"; do
    covered=
    for pattern in $patterns; do
      # shellcheck disable=SC2053 # the README's path is a glob
      [[ $file == "$pattern"* && $pattern == */ || $file == $pattern ]] && covered=1
    done
    [[ -n $covered ]] || fail "README.md: the row of $name does not name $file (paths: $patterns)"
  done
  unset 'row_paths[$name]'
done
for name in "${!row_paths[@]}"; do
  fail "README.md: the layout table has a row for $name, which the build does not declare"
done

finish "every include of src/ follows the graph of the libraries, and so does the README"
