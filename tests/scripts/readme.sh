#!/usr/bin/env bash
# The README's scripted examples work as written: every ```sh block that pipes
# into ./build/sorvane runs, in order, in one directory where ./build/sorvane
# is the program built. The command form's archive goes through pipes and
# back; the menu's round trip makes its plain.txt and compares it; the
# password bär given in code page 437 is b, byte 132, r.
#
# Usage: readme.sh <sorvane-binary> <source-dir> <build-dir>
set -euo pipefail

program=$1
source "$(dirname "$0")/lib/script_test.bash"

awk -v out="$work/example" '
  /^```sh$/ { block = ""; inside = 1; next }
  inside && /^```$/ {
    inside = 0
    if (block ~ /\| \.\/build\/sorvane/) {
      file = out (++n) ".sh"
      printf "%s", block > file
      close(file)
    }
    next
  }
  inside { block = block $0 "\n" }
' "$2/README.md"

mkdir -p "$work/run/build"
ln -s "$program" "$work/run/build/sorvane"
examples=0
for example in "$work"/example*.sh; do
  [[ -f $example ]] || continue
  examples=$((examples + 1))
  (cd "$work/run" && bash -e "$example") >"$work/log" 2>&1 ||
    fail "this example failed:"$'\n'"$(cat "$example")"$'\n'"$(cat "$work/log")"
done
((examples == 3)) || fail "the README has $examples scripted examples, not 3"
[[ -f $work/run/check.txt ]] || fail "no example made check.txt"
if [[ -f $work/run/plain.sev ]]; then
  decrypts_back "$program" "$work/run" 'b\204r' ||
    fail "plain.sev does not decrypt with the password b, 132, r"
fi

finish "the README's examples work"
