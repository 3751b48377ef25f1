#!/usr/bin/env bash
# The manual page renders without a single warning, names the version the
# project builds, and has the sections a reader looks for.
#
# Usage: manpage.sh <sorvane-binary> <source-dir> <build-dir>
set -euo pipefail

source_dir=$2
page=$source_dir/doc/sorvane.1
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

[[ -f $page ]] || { echo "FAIL: no manual page at $page" >&2; exit 1; }

# Every warning groff knows (-ww), on its own output device and on the
# terminal one that man uses.
if command -v groff >/dev/null; then
  for device in ps utf8; do
    warnings=$(groff -man -ww -z -T "$device" "$page" 2>&1) || fail "groff -T $device exited with an error"
    [[ -z $warnings ]] || fail "groff -T $device warns:"$'\n'"$warnings"
  done
else
  echo "groff is not installed: rendering not checked"
fi

if command -v man >/dev/null; then
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l exited with an error"
  [[ -z $warnings ]] || fail "man --warnings warns:"$'\n'"$warnings"
else
  echo "man is not installed: man --warnings not checked"
fi

# The title line carries the version of the program being built.
version=$(sed -n 's/^project(sorvane VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[[ -n $version ]] || fail "no project version found in CMakeLists.txt"
grep -q "^\.TH SORVANE 1 \"[^\"]*\" \"sorvane $version\"" "$page" ||
  fail "the .TH line does not name sorvane $version"

for section in NAME SYNOPSIS DESCRIPTION MENU "PROMPTS AND ENTRY RULE" "EDITING KEYS" \
  "FILE FORMAT" "REDIRECTED INPUT AND OUTPUT" TERMINAL "EXIT STATUS" DIAGNOSTICS SECURITY; do
  grep -qx "\.SH \"\{0,1\}$section\"\{0,1\}" "$page" || fail "no section $section"
done

if ((failures)); then
  exit 1
fi
echo "manual page renders cleanly"
