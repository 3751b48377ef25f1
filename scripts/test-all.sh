#!/usr/bin/env bash
# Installs what the tests need (only what is missing, see
# scripts/prerequisites.sh), then runs the three workflows of
# CMakePresets.json, each of which configures, builds and tests: release and
# sanitize (Debug with address and undefined-behaviour sanitizers) build the
# program and every test, fuzz builds the fuzz targets with clang and runs
# each for a few seconds. Builds and tests run on every processor unless
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL say otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prerequisites.sh

# Building and the tests; the package test builds the Debian package
# (dpkg-dev, file) and checks it with lintian; shellcheck checks the shell
# scripts; the fuzz targets need clang and its libFuzzer runtime.
require_packages cmake g++ make pkg-config libgtest-dev libgmock-dev libvterm-dev groff-base man-db \
  dpkg-dev file lintian shellcheck clang strace "$(clang_fuzzer_runtime_package)"

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
for preset in release sanitize fuzz; do
  cmake --workflow --preset "$preset"
done
