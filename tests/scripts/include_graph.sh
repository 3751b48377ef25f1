#!/usr/bin/env bash
# The build's check of the graph (cmake/include_graph.sh): the tree passes it,
# README's layout table and HACKING.md's list of the rooms included, and each
# wrong line of that list fails it. A small tree of rooms, built with the same
# sorvane_library and the same check, builds when clean; each wrong change of
# the table below makes `cmake --build` fail with its message, and the tree
# builds again once the change is undone.
#
# Usage: include_graph.sh <sorvane-binary> <source-dir> <build-dir>
set -euo pipefail

source_dir=$(cd "$2" && pwd)
build_dir=$3
source "$(dirname "$0")/lib/script_test.bash"

bash "$source_dir/cmake/include_graph.sh" "$source_dir" "$build_dir/library_graph.txt" --readme ||
  fail "the tree breaks its graph (above)"

# HACKING.md's list of the rooms, each wrong change of the table below made
# to a copy: the check fails with its message.
mkdir -p "$work/documents/tests"
cp -r "$source_dir/src" "$source_dir/README.md" "$source_dir/HACKING.md" "$work/documents/"
cp -r "$source_dir/tests/support" "$work/documents/tests/"
cp "$source_dir/HACKING.md" "$work/HACKING.md"
bash "$source_dir/cmake/include_graph.sh" "$work/documents" "$build_dir/library_graph.txt" --readme ||
  fail "a copy of the tree breaks its graph (above)"
# shellcheck disable=SC2016 # the backquotes of Markdown
list_cases=(
  "a use left out"
  's/^\(- `engine` .* uses \)`cipher`, /\1/'
  "FAIL: HACKING.md: the line of engine does not say what the build declares; it reads:"

  "a rule left out"
  's/^\(- `file_access` .*\); never `console\/`$/\1/'
  "FAIL: HACKING.md: the line of file_access does not say what the build declares; it reads:"

  "another folder"
  's/^- `frame` (`src\/jobs\/frame\/`)/- `frame` (`src\/jobs\/`)/'
  "FAIL: HACKING.md: the line of frame does not say what the build declares; it reads:"

  "a library's line gone"
  '/^- `wipe` /d'
  "FAIL: HACKING.md: the list of the rooms has no line for wipe; it reads:"

  "a line for a library the build does not declare"
  's/^- `wipe` .*/&\n- `extra` (`src\/extra\/`) uses nothing/'
  "FAIL: HACKING.md: the list of the rooms has a line for extra, which the build does not declare"

  "a room listed above one that uses it"
  '/^- `io` /d; s/^- `sorvane` .*/- `io` (`src\/io\/`) uses nothing; never `console\/`, `files\/`\n&/'
  "FAIL: HACKING.md: io is listed above cli, which uses it; list the rooms from the top down"
)
for ((i = 0; i < ${#list_cases[@]}; i += 3)); do
  what=${list_cases[i]} change=${list_cases[i + 1]} message=${list_cases[i + 2]}
  sed "$change" "$work/HACKING.md" >"$work/documents/HACKING.md"
  if cmp -s "$work/HACKING.md" "$work/documents/HACKING.md"; then
    fail "HACKING.md, $what: the change did not apply"
  elif bash "$source_dir/cmake/include_graph.sh" "$work/documents" "$build_dir/library_graph.txt" \
    --readme >"$work/documents.log" 2>&1; then
    fail "HACKING.md, $what: the check passed"
  elif ! grep -qF -- "$message" "$work/documents.log"; then
    fail "HACKING.md, $what: the check failed without '$message':"$'\n'"$(cat "$work/documents.log")"
  fi
done

# The small tree, from the bottom up: base; files and cipher on base, the
# cipher never reaching the files' room; jobs on both; the shell and its
# program on the jobs.
tree=$work/pristine
# library FOLDER NAME USES... [-- NEVER...]: its header and source, which
# includes a header of each library it uses, and its declaration.
library() {
  local folder=$1 name=$2 used=() never=() item
  shift 2
  while (($#)) && [[ $1 != -- ]]; do used+=("$1") && shift; done
  (($#)) && shift && never=("$@")
  mkdir -p "$tree/src/$folder"
  printf '#pragma once\nint %s();\n' "$name" >"$tree/src/$folder/$name.h"
  {
    echo "#include \"$folder/$name.h\""
    for item in "${used[@]}"; do echo "#include \"$item/$item.h\""; done
    echo "int $name() { return 0; }"
  } >"$tree/src/$folder/$name.cpp"
  {
    echo "sorvane_library($name SOURCES $name.cpp $name.h"
    ((${#used[@]})) && echo "  USES ${used[*]}"
    ((${#never[@]})) && echo "  NEVER ${never[*]}"
    echo ")"
  } >>"$tree/src/$folder/CMakeLists.txt"
}
mkdir -p "$tree"
cat >"$tree/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(rooms LANGUAGES CXX)
include(GNUInstallDirs)
include($source_dir/cmake/SorvaneLibraries.cmake)
add_subdirectory(src)
sorvane_check_graph()
EOF
library base base
library files files base
library cipher cipher base -- files/
library jobs jobs cipher files
printf '#pragma once\n' >"$tree/src/jobs/dialogue.h"
sed -i 's/jobs.h$/jobs.h dialogue.h/' "$tree/src/jobs/CMakeLists.txt"
library shell shell jobs
# A fuzz target beside the files library's code, listed as one.
printf '#include "files/files.h"\n' >"$tree/src/files/files_fuzz.cpp"
sed -i 's/files.h$/files.h FUZZ files_fuzz.cpp/' "$tree/src/files/CMakeLists.txt"
printf '#include "shell/shell.h"\nint main() { return shell(); }\n' >"$tree/src/shell/main.cpp"
echo 'sorvane_program(app SOURCES main.cpp USES shell)' >>"$tree/src/shell/CMakeLists.txt"
for folder in base files cipher jobs shell; do echo "add_subdirectory($folder)"; done >"$tree/src/CMakeLists.txt"

# restore: the tree as it was made, with new times, so that the build looks
# at every file again.
restore() {
  rm -rf "$work/tree"
  cp -r "$tree" "$work/tree"
}
# builds: the tree builds; its output in $work/build.log.
builds() { cmake --build "$work/build" >"$work/build.log" 2>&1; }

restore
if ! cmake -S "$work/tree" -B "$work/build" >"$work/configure.log" 2>&1; then
  cat "$work/configure.log" >&2
  fail "the small tree does not configure"
  finish ""
fi
builds || fail "the small tree does not build when clean:"$'\n'"$(cat "$work/build.log")"

# Each case: what it is, the change (shell code run in the tree), and a line
# of the message that the build must fail with.
cases=(
  "a library includes a header of a library that uses it"
  'echo "#include \"shell/shell.h\"" >>src/jobs/jobs.cpp'
  'FAIL: src/jobs/jobs.cpp:5: #include "shell/shell.h" runs the wrong way: shell uses jobs, so jobs may not use shell'

  "a header of src/ in angle brackets, from a lower room"
  'echo "#include <jobs/dialogue.h>" >>src/files/files.cpp'
  'FAIL: src/files/files.cpp:4: #include <jobs/dialogue.h> runs the wrong way: jobs uses files, so files may not use jobs'

  "a header named through .. from the including file"
  'echo "#include \"../jobs/dialogue.h\"" >>src/cipher/cipher.cpp'
  'FAIL: src/cipher/cipher.cpp:4: #include "../jobs/dialogue.h" runs the wrong way: jobs uses cipher, so cipher may not use jobs'

  "a header named through a macro"
  'printf "#define BASE \"base/base.h\"\n#include BASE\n" >>src/jobs/jobs.cpp'
  'FAIL: src/jobs/jobs.cpp:6: #include BASE is a macro, which no check can follow: name the header itself'

  "a library added below a room that another may never reach"
  'mkdir src/files/records && library_in src/files/records records &&
   echo "add_subdirectory(records)" >>src/files/CMakeLists.txt &&
   sed -i "s/USES base/USES base records/" src/cipher/CMakeLists.txt &&
   echo "#include \"files/records/records.h\"" >>src/cipher/cipher.cpp'
  'FAIL: src/cipher/CMakeLists.txt: cipher may never reach files/, but it does through records: records is declared in src/files/records/'

  "two libraries that use each other"
  'sed -i "1s/\$/ USES files/" src/base/CMakeLists.txt && echo "#include \"files/files.h\"" >>src/base/base.cpp'
  'FAIL: the libraries depend on each other in a loop:'

  "a library uses one whose header none of its files includes"
  'sed -i "s/USES jobs/USES jobs base/" src/shell/CMakeLists.txt'
  'FAIL: src/shell/CMakeLists.txt: shell USES base, but no file of shell includes a header of base'

  "two folders that include each other, the libraries one way"
  'library_in src/shell notice && sed -i "s/USES cipher files/USES cipher files notice/" src/jobs/CMakeLists.txt &&
   echo "#include \"shell/notice.h\"" >>src/jobs/jobs.cpp'
  'src/jobs/ includes src/shell/ (src/jobs/jobs.cpp:5)'

  "a fuzz target that no library lists"
  'echo "int main();" >src/jobs/jobs_fuzz.cpp'
  "FAIL: src/jobs/jobs_fuzz.cpp: in no library's list: add it to SOURCES, TESTS or FUZZ in src/jobs/CMakeLists.txt"

  "a fuzz target that includes against the graph"
  'echo "#include \"jobs/jobs.h\"" >>src/files/files_fuzz.cpp'
  'FAIL: src/files/files_fuzz.cpp:2: #include "jobs/jobs.h" runs the wrong way: jobs uses files, so files may not use jobs'

  "an include that names no file"
  'echo "#include \"jobs/missing.h\"" >>src/jobs/jobs.cpp'
  'FAIL: src/jobs/jobs.cpp:5: #include "jobs/missing.h" names no file of src/'
)

# library_in FOLDER NAME: a library that uses nothing, in FOLDER of the tree.
# shellcheck disable=SC2317 # called by the changes of the cases
library_in() {
  printf '#pragma once\n' >"$1/$2.h"
  echo "int $2() { return 0; }" >"$1/$2.cpp"
  echo "sorvane_library($2 SOURCES $2.cpp $2.h)" >>"$1/CMakeLists.txt"
}

for ((i = 0; i < ${#cases[@]}; i += 3)); do
  what=${cases[i]} change=${cases[i + 1]} message=${cases[i + 2]}
  restore
  (cd "$work/tree" && eval "$change") || {
    fail "$what: the change did not apply"
    continue
  }
  if builds; then
    fail "$what: the build passed"
  elif ! grep -qF -- "$message" "$work/build.log"; then
    fail "$what: the build failed without '$message':"$'\n'"$(cat "$work/build.log")"
  fi
done

restore
builds || fail "the small tree does not build again once undone:"$'\n'"$(cat "$work/build.log")"

finish "the tree keeps its graph, and each wrong include fails the build"
