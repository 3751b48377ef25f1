#!/usr/bin/env bash
# Runs every fuzz target for longer: scripts/fuzz-long.sh [seconds-per-target]
# New inputs are kept under build/fuzz/corpus/<target>; findings are written
# to the current directory as crash-*, leak-* or timeout-* files.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prerequisites.sh
require_packages cmake g++ make clang "$(clang_fuzzer_runtime_package)"
seconds=${1:-600}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DSORVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/fuzz -j "$(nproc)"
for target in build/fuzz/fuzz/fuzz_*; do
  name=${target##*/fuzz_}
  mkdir -p "build/fuzz/corpus/$name"
  echo "== $name"
  "$target" -max_total_time="$seconds" -print_final_stats=1 \
    "build/fuzz/corpus/$name" "fuzz/corpus/$name" 2>&1 | grep -E '^stat::number_of_executed_units|ERROR|SUMMARY' || true
done
