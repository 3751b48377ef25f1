#!/usr/bin/env bash
# Installs what the tests need (only what is missing, see
# scripts/prerequisites.sh), builds the program and its tests twice (Release,
# and Debug with address and undefined-behaviour sanitizers) and runs every
# test of both builds, then builds the fuzz targets with clang and runs each
# for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prerequisites.sh

# Building and the tests; the package test builds the Debian package
# (dpkg-dev, file) and checks it with lintian; the fuzz targets need clang and
# its libFuzzer runtime.
require_packages cmake g++ make pkg-config libgtest-dev libgmock-dev libvterm-dev groff-base man-db \
  dpkg-dev file lintian clang strace "$(clang_fuzzer_runtime_package)"

jobs=$(nproc)
run_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DSORVANE_TESTS=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_build build/release -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DSORVANE_SANITIZE=ON

# Fuzz targets: a few seconds each from the seed corpora.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DSORVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/fuzz -j "$jobs"
ctest --test-dir build/fuzz --output-on-failure -j "$jobs"
