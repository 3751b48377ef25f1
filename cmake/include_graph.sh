#!/usr/bin/env bash
# Every include of src/ follows the graph of the libraries, and the folders
# depend on each other one way. The graph is the one the build declares (each
# sorvane_library's SOURCES, TESTS, FUZZ, USES and NEVER, written to
# library_graph.txt in the build folder when configuring):
# - every .cpp and .h under src/ belongs to exactly one library or program;
# - an include names its header in quotes or angle brackets, never through a
#   macro; a quoted name is looked for beside the including file first (..
#   resolved), then under src/; an angle-bracket name is of src/ when src/
#   has it, or when its first part is a folder of src/;
# - a file includes headers of its own library and of the libraries it USES
#   only (a unit test or a fuzz target as its library's sources do; a unit
#   test may include tests/support/ too);
# - every library USES only what its files include, the graph has no loop,
#   and no library reaches one of its NEVER: a library, or a room (a name
#   ending in /) with every library declared in it or below it;
# - no folder includes headers of a folder that includes its own, neither
#   folder by folder nor room by room (a folder with its subfolders);
# - with --readme: the README's layout table has one row per library, naming
#   its folder (or files) and what it uses; and HACKING.md's list of the
#   rooms has one line per library, from the top of the graph down, naming
#   its folder, what it uses and what it may never reach.
# A failure names the file and line, and what to change. The build runs this
# before it compiles anything; tests/scripts/include_graph.sh runs it on the
# tree and on trees with wrong includes.
#
# Usage: include_graph.sh <source-dir> <library-graph> [--readme]
set -euo pipefail

source_dir=$1
graph=$2
readme=${3:-}
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

[[ -f $graph ]] || {
  echo "FAIL: no $graph: configure the build first" >&2
  exit 1
}
cd "$source_dir"

declare -A uses never owner role declared used folder_edge
libraries=()
while read -r kind name rest; do
  case $kind in
    library | program)
      libraries+=("$name")
      uses[$name]=$rest
      ;;
    declared) declared[$name]=$rest ;;
    never) never[$name]=$rest ;;
    source | test | fuzz)
      [[ -z ${owner[$rest]:-} ]] ||
        fail "$rest: in the lists of both ${owner[$rest]} and $name; a file belongs to one library"
      owner[$rest]=$name
      role[$rest]=$kind
      ;;
  esac
done <"$graph"

# uses_of A B: A lists B in its USES.
uses_of() { [[ " ${uses[$1]} " == *" $2 "* ]]; }

# reached A: A and every library it depends on through the graph, a line each.
reached() {
  local seen=" " stack=("$1") next item
  while ((${#stack[@]})); do
    item=${stack[-1]}
    unset 'stack[-1]'
    [[ $seen == *" $item "* ]] && continue
    seen+="$item "
    echo "$item"
    for next in ${uses[$item]:-}; do stack+=("$next"); done
  done
}

# reaches A B: B is A, or A depends on B through the graph.
reaches() {
  local item
  while read -r item; do [[ $item == "$2" ]] && return 0; done < <(reached "$1")
  return 1
}

# normalize PATH: PATH with its . and .. parts resolved; a .. above the start
# stays in front.
normalize() {
  local part parts out=()
  IFS=/ read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    case $part in
      . | '') ;;
      ..)
        if ((${#out[@]})) && [[ ${out[-1]} != .. ]]; then
          unset 'out[-1]'
        else
          out+=(..)
        fi
        ;;
      *) out+=("$part") ;;
    esac
  done
  local IFS=/
  echo "${out[*]}"
}

# Every file of src/ in one list.
while IFS= read -r file; do
  [[ -n ${owner[$file]:-} ]] && continue
  folder=${file%/*}
  if [[ -f $folder/CMakeLists.txt ]]; then
    fail "$file: in no library's list: add it to SOURCES, TESTS or FUZZ in $folder/CMakeLists.txt"
  else
    fail "$file: $folder/ is a folder the build does not know: give it a CMakeLists.txt" \
      "that declares its library (sorvane_library) and add it to the CMakeLists.txt above it"
  fi
done < <(find src -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)

# note_folders FROM TO AT: the folder edges of an include of TO from FROM:
# FROM's folder to TO's, and room by room, every folder above FROM's (src/
# left out) to every folder above TO's, unless one holds the other.
note_folders() {
  local from=${1%/*} to=${2%/*} at=$3 a b
  [[ $from == "$to" ]] && return 0
  [[ -n ${folder_edge[$from $to]:-} ]] || folder_edge[$from $to]=$at
  a=$from
  while [[ $a == src/* ]]; do
    b=$to
    while [[ $b == src/* ]]; do
      if [[ $a/ != "$b"/* && $b/ != "$a"/* && -z ${folder_edge[$a $b]:-} ]]; then
        folder_edge[$a $b]=$at
      fi
      b=${b%/*}
    done
    a=${a%/*}
  done
}

# Every include of a listed file, against the graph.
listed=()
for file in "${!owner[@]}"; do [[ -f $file ]] && listed+=("$file"); done
while IFS=: read -r file line text; do
  self=${owner[$file]}
  written=${text#*include}
  written=${written#"${written%%[![:space:]]*}"}
  case $written in
    \"*)
      included=${written:1}
      included=${included%%\"*}
      shown="\"$included\""
      candidates=("${file%/*}/$included" "src/$included")
      ;;
    \<*)
      included=${written:1}
      included=${included%%>*}
      shown="<$included>"
      candidates=("src/$included")
      if [[ $included != */* || ! -d src/${included%%/*} ]] && [[ ! -f src/$included ]]; then
        continue # a system header
      fi
      ;;
    *)
      fail "$file:$line: #include ${written%%[[:space:]]*} is a macro, which no check can follow:" \
        "name the header itself"
      continue
      ;;
  esac
  target=
  for candidate in "${candidates[@]}"; do
    [[ $candidate == *./* ]] && candidate=$(normalize "$candidate")
    if [[ -f $candidate ]]; then
      target=$candidate
      break
    fi
  done
  if [[ -z $target ]]; then
    [[ ${role[$file]} == test && $included == support/* && -f tests/$included ]] && continue
    fail "$file:$line: #include $shown names no file of src/"
    continue
  fi
  if [[ $target != src/* ]]; then
    fail "$file:$line: #include $shown is of $target, outside src/"
    continue
  fi
  note_folders "$file" "$target" "$file:$line"
  other=${owner[$target]:-}
  [[ -z $other || $other == "$self" ]] && continue
  if uses_of "$self" "$other"; then
    [[ ${role[$file]} == source ]] && used[$self:$other]=1
  elif reaches "$other" "$self"; then
    fail "$file:$line: #include $shown runs the wrong way: $other uses $self," \
      "so $self may not use $other"
  else
    fail "$file:$line: #include $shown is of $other, which $self does not use" \
      "(${declared[$self]} gives it: ${uses[$self]:-nothing})"
  fi
done < <(((${#listed[@]})) && LC_ALL=C grep -HnE \
  '^[[:space:]]*#[[:space:]]*include([^[:alnum:]_]|$)' "${listed[@]}" | LC_ALL=C sort -t: -k1,1 -k2,2n)

# Every edge used, and no loop.
edges=
for self in "${libraries[@]}"; do
  for other in ${uses[$self]}; do
    edges+="$self $other"$'\n'
    [[ -n ${used[$self:$other]:-} ]] ||
      fail "${declared[$self]}: $self USES $other, but no file of $self includes a header of $other"
  done
done
if ! loop=$(printf '%s' "$edges" | tsort 2>&1 >/dev/null); then
  fail "the libraries depend on each other in a loop:"$'\n'"$loop"
else
  for self in "${libraries[@]}"; do
    for forbidden in ${never[$self]:-}; do
      if [[ $forbidden == */ ]]; then
        room=src/${forbidden%/}
        [[ -d $room ]] || {
          fail "${declared[$self]}: $self may never reach $forbidden, which is no folder of src/"
          continue
        }
      elif [[ -z ${declared[$forbidden]:-} ]]; then
        fail "${declared[$self]}: $self may never reach $forbidden, which is no library" \
          "(a room is named with a / at its end)"
        continue
      fi
      for other in ${uses[$self]}; do
        if [[ $forbidden != */ ]]; then
          reaches "$other" "$forbidden" &&
            fail "${declared[$self]}: $self may never use $forbidden, but it does through $other"
          continue
        fi
        while read -r inside; do
          where=${declared[$inside]%/*}
          [[ $where/ == "$room"/* ]] &&
            fail "${declared[$self]}: $self may never reach $forbidden, but it does through" \
              "$other: $inside is declared in $where/"
        done < <(reached "$other")
      done
    done
  done
fi

# The folders, one way. A loop is shown as the shortest way round from a
# folder on it, an include for each step.
mapfile -t folder_edges < <(printf '%s\n' "${!folder_edge[@]}" | LC_ALL=C sort)
if ! loop=$(printf '%s\n' "${folder_edges[@]}" | tsort 2>&1 >/dev/null); then
  start=$(sed -n 's/^tsort: \(src\/.*\)$/\1/p' <<<"$loop" | head -n 1)
  declare -A before=()
  queue=("$start")
  while ((${#queue[@]})) && [[ -z ${before[$start]:-} ]]; do
    a=${queue[0]}
    queue=("${queue[@]:1}")
    for edge in "${folder_edges[@]}"; do
      [[ $edge == "$a "* ]] || continue
      b=${edge#* }
      [[ -n ${before[$b]:-} ]] && continue
      before[$b]=$a
      [[ $b == "$start" ]] && break
      queue+=("$b")
    done
  done
  shown=
  b=$start
  while [[ -z $shown || $b != "$start" ]]; do
    a=${before[$b]}
    shown=$'\n'"  $a/ includes $b/ (${folder_edge[$a $b]})$shown"
    b=$a
  done
  fail "the folders include each other in a loop; move files so that they include one" \
    "way:$shown"
fi

if [[ $readme == --readme ]]; then
  # quoted_list NAMES: `a`, `b` as the documents write them, or nothing.
  quoted_list() {
    local named='' item
    for item in $1; do named+="${named:+, }\`$item\`"; done
    echo "${named:-nothing}"
  }
  # quoted_set TEXT: the names TEXT gives in backquotes, sorted, on one line.
  quoted_set() {
    # shellcheck disable=SC2016 # the backquotes of Markdown
    grep -o '`[^`]*`' <<<"$1" | tr -d '`' | LC_ALL=C sort | xargs || true
  }
  # sorted_set NAMES: the same of a list of names.
  sorted_set() { xargs -n 1 <<<"$1" 2>/dev/null | LC_ALL=C sort | xargs || true; }

  # The README's layout table: | `path` ... | `library` | `used`, ... | what |
  readme_row() { echo "| $2 | \`$1\` | $(quoted_list "${uses[$1]}") | ... |"; }
  declare -A row_paths row_uses
  while IFS='|' read -r _ paths name listed _; do
    name=$(echo "$name" | tr -d '` ')
    [[ -n $name ]] || continue
    row_paths[$name]=$paths
    row_uses[$name]=$(quoted_set "$listed")
  done < <(sed -n '/^## Layout of the source/,/^## /p' README.md | grep '^| `')

  for name in "${libraries[@]}"; do
    files=()
    for file in "${!owner[@]}"; do [[ ${owner[$file]} == "$name" ]] && files+=("$file"); done
    common=$(printf '%s\n' "${files[@]}" | sed 's|/[^/]*$|/|' | LC_ALL=C sort -u | head -n 1)
    if [[ -z ${row_paths[$name]+set} ]]; then
      fail "README.md: the layout table has no row for $name; it reads:"$'\n'"$(readme_row "$name" "\`$common\`")"
      continue
    fi
    want=$(sorted_set "${uses[$name]}")
    [[ ${row_uses[$name]} == "$want" ]] ||
      fail "README.md: the row of $name says it uses '${row_uses[$name]:-nothing}', the build" \
        "'${uses[$name]:-nothing}'; it reads:"$'\n'"$(readme_row "$name" "$(sed 's/^ *//; s/ *$//' <<<"${row_paths[$name]}")")"
    # shellcheck disable=SC2016 # the backquotes of Markdown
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

  # HACKING.md's list of the rooms, the highest first:
  # - `library` (`src/folder/`) uses `used`, ...; never `room/`, `library`, ...
  hacking_line() {
    local line
    line="- \`$1\` (\`${declared[$1]%/CMakeLists.txt}/\`) uses $(quoted_list "${uses[$1]}")"
    [[ -z ${never[$1]:-} ]] || line+="; never $(quoted_list "${never[$1]}")"
    echo "$line"
  }
  declare -A list_line list_rank
  rank=0
  # shellcheck disable=SC2016 # the backquotes of Markdown
  while IFS= read -r line; do
    name=${line#- \`}
    name=${name%%\`*}
    rank=$((rank + 1))
    list_line[$name]=$line
    list_rank[$name]=$rank
  done < <(sed -n '/^## The rooms/,/^## /p' HACKING.md 2>/dev/null | grep '^- `[^`]*` (`src/' || true)
  for name in "${libraries[@]}"; do
    want=$(hacking_line "$name")
    if [[ -z ${list_line[$name]+set} ]]; then
      fail "HACKING.md: the list of the rooms has no line for $name; it reads:"$'\n'"$want"
      continue
    fi
    line=${list_line[$name]}
    rest=${line#*) uses }
    listed=${rest%%; never *}
    forbidden=
    [[ $rest == *"; never "* ]] && forbidden=${rest#*; never }
    [[ ${line%%) uses *} == "${want%%) uses *}" &&
      $(quoted_set "$listed") == "$(sorted_set "${uses[$name]}")" &&
      $(quoted_set "$forbidden") == "$(sorted_set "${never[$name]:-}")" ]] ||
      fail "HACKING.md: the line of $name does not say what the build declares; it reads:"$'\n'"$want"
    for other in ${uses[$name]}; do
      [[ -z ${list_rank[$other]:-} || ${list_rank[$other]} -gt ${list_rank[$name]} ]] ||
        fail "HACKING.md: $other is listed above $name, which uses it; list the rooms from the top down"
    done
  done
  for name in "${!list_line[@]}"; do
    [[ -n ${declared[$name]:-} ]] ||
      fail "HACKING.md: the list of the rooms has a line for $name, which the build does not declare"
  done
fi

((failures == 0)) || exit 1
