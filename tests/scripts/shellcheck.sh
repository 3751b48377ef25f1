#!/usr/bin/env bash
# The shell scripts pass shellcheck: those of scripts/ and tests/scripts/
# (their shared parts in lib/ too), the build's check of the graph and the
# bash completion, with the settings of .shellcheckrc. Without shellcheck the
# test says so and is skipped (status 77).
#
# Usage: shellcheck.sh <sorvane-binary> <source-dir> <build-dir>
set -euo pipefail

cd "$2"
if ! command -v shellcheck >/dev/null; then
  echo "shellcheck is not installed: the shell scripts are not checked"
  exit 77
fi
mapfile -t scripts < <(find scripts tests/scripts cmake -type f \( -name '*.sh' -o -name '*.bash' \) |
  LC_ALL=C sort)
status=0
shellcheck "${scripts[@]}" || status=1
# The completion is sourced by bash, and has no #! line to say so.
shellcheck --shell=bash completion/sorvane || status=1
((status == 0)) || {
  echo "FAIL: shellcheck finds the faults above" >&2
  exit 1
}
echo "shellcheck finds nothing in ${#scripts[@]} scripts and the completion"
