#!/usr/bin/env bash
# Builds the program when needed (scripts/build.sh) and starts it in the
# current directory. What the build prints goes to standard error, so that
# standard output carries the program's alone.
set -euo pipefail
checkout=$(cd "$(dirname "$0")/.." && pwd)
bash "$checkout/scripts/build.sh" >&2
exec "$checkout/build/sorvane"
