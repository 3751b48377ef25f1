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

# First contact: the set-up command comes before any example that needs the
# program, and the quick start says where to run its examples and that they
# ask on the terminal.
readme=$2/README.md
first_setup=$(grep -n -m1 '^bash scripts/\(build\|run\)\.sh$' "$readme" | cut -d: -f1)
first_use=$(grep -n -m1 '^[^`]*\./build/sorvane ' "$readme" | cut -d: -f1)
[[ -n $first_setup && -n $first_use ]] || fail "no set-up command or no example in the README"
((first_setup < first_use)) ||
  fail "the README uses ./build/sorvane (line $first_use) before it is built (line $first_setup)"
quick_start=$(sed -n '/^## Quick start/,/^## /p' "$readme")
grep -q 'scratch directory' <<<"$quick_start" || fail "the quick start does not say where to run it"
grep -q 'on the terminal' <<<"$quick_start" || fail "the quick start does not say it asks on the terminal"

# Every package the test command installs is among the prerequisites.
packages=$(sed -n '/^require_packages/,/[^\\]$/p' "$2/scripts/test-all.sh" |
  tr -s '[:blank:]\134' '\n' | grep -v -e '^$' -e '^require_packages$' -e '^"\$' -e '^clang_fuzzer')
for package in $packages; do
  grep -q "\`$package\`" "$readme" || fail "the test command installs $package, which the README omits"
done
grep -q 'CMAKE_BUILD_PARALLEL_LEVEL' "$2/scripts/build.sh" ||
  fail "scripts/build.sh does not honour CMAKE_BUILD_PARALLEL_LEVEL"

# The command form as it now is: a signal ends it by that signal (the
# shell showing 128+N), and a file that changes while it is read fails.
flat=$(tr -s ' \n' ' ' <"$readme")
grep -q 'ends the command by that signal' <<<"$flat" ||
  fail "the README does not say that a signal ends the command by itself"
grep -q 'dies by that signal' <<<"$flat" ||
  fail "the README does not say that a signal ends the menu program by itself"
grep -q '"file changed as it was read"' <<<"$flat" ||
  fail "the README does not name the failure of a file that changes while it is read"

finish "the README's examples work"
