#!/usr/bin/env bash
# The bash completion offers the commands, then the options and file names,
# and file names after --password-file; it is installed where bash looks.
#
# Usage: completion.sh <sorvane-binary> <source-dir> <build-dir>
set -euo pipefail

source_dir=$2
source "$(dirname "$0")/lib/script_test.bash"

# completes EXPECTED WORD...: what the completion offers for the last word.
completes() {
  local expected=$1
  shift
  local offered
  offered=$(
    cd "$work/files"
    # shellcheck disable=SC1091
    source "$source_dir/completion/sorvane"
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _sorvane
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
  )
  [[ $offered == "$expected" ]] || fail "for '$*': '$offered', not '$expected'"
}

mkdir -p "$work/files"
touch "$work/files/notes.txt" "$work/files/notes.sev" "$work/files/pw.txt"

completes "decrypt encrypt rekey" sorvane ""
completes "encrypt" sorvane en
completes "encrypt" sorvane -q en
completes "--force" sorvane encrypt --f
completes "--password-fd --password-file" sorvane --pass
completes "notes.sev notes.txt" sorvane encrypt notes
completes "notes.sev notes.txt" sorvane decrypt -f notes.txt notes
completes "pw.txt" sorvane encrypt -p pw
completes "pw.txt" sorvane --password-file p
completes "3" sorvane encrypt --password-fd 3
completes "encrypt" sorvane -p pw.txt enc
completes "notes.sev notes.txt" sorvane encrypt -- notes
completes "--in-place" sorvane encrypt --in
completes "--recursive" sorvane decrypt --rec
completes "--new-password-fd --new-password-file" sorvane rekey --new
completes "" sorvane encrypt --new
completes "pw.txt" sorvane rekey --new-password-file pw
completes "notes.sev notes.txt" sorvane rekey -j 4 -S .sev notes

prefix=$work/prefix
if cmake --install "$3" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cmp -s "$prefix/share/bash-completion/completions/sorvane" "$source_dir/completion/sorvane" ||
    fail "share/bash-completion/completions/sorvane is missing or differs from completion/sorvane"
else
  cat "$work/install.log" >&2
  fail "cmake --install failed"
fi

# Installed under a prefix that bash-completion does not search, the README
# says where to point it.
grep -q 'XDG_DATA_DIRS' "$source_dir/README.md" ||
  fail "the README does not say how bash-completion finds the completion under another prefix"

finish "the bash completion completes"
