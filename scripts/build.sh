#!/usr/bin/env bash
# Builds the program in build/ (Release), first installing what building
# needs when it is missing (scripts/prerequisites.sh):
#
#   bash scripts/build.sh && ./build/sorvane
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prerequisites.sh

require_packages g++ cmake make
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target sorvane
