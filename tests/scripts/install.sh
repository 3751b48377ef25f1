#!/usr/bin/env bash
# What `cmake --install` puts in place works: the program, its manual page,
# the copyright notice and the changelog land where a user looks for them, and
# the installed program starts and ends cleanly on menu key 3. (The Debian
# package is checked by package.sh.)
#
# Usage: install.sh <sorvane-binary> <source-dir> <build-dir>
set -euo pipefail

build_dir=$3
source "$(dirname "$0")/lib/script_test.bash"

prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log" >&2; echo "FAIL: cmake --install failed" >&2; exit 1; }

[[ -x $prefix/bin/sorvane ]] || fail "no executable bin/sorvane"
[[ -f $prefix/share/man/man1/sorvane.1 ]] || fail "no share/man/man1/sorvane.1"
if [[ -f $prefix/share/man/man1/sorvane.1 ]]; then
  cmp -s "$prefix/share/man/man1/sorvane.1" "$2/doc/sorvane.1" ||
    fail "the installed manual page differs from doc/sorvane.1"
fi

for file in copyright changelog; do
  cmp -s "$prefix/share/doc/sorvane/$file" "$2/cmake/debian/$file" ||
    fail "share/doc/sorvane/$file is missing or differs from cmake/debian/$file"
done

if [[ -x $prefix/bin/sorvane ]]; then
  status=0
  printf 3 | timeout 20 "$prefix/bin/sorvane" >"$work/transcript" 2>"$work/errors" || status=$?
  ((status == 0)) || fail "printf 3 | sorvane exited with status $status"
  grep -q "Selection:" "$work/transcript" || fail "the installed program printed no menu"
  [[ ! -s $work/errors ]] || fail "the installed program wrote to standard error: $(head -c 500 "$work/errors")"
fi

finish "installation works"
