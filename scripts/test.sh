#!/usr/bin/env bash
# Installs what is missing, builds, and runs every check: clang-tidy and a short run of each
# fuzzer, then every test in the normal build and again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake --preset default
cmake --build --preset default
scripts/tidy.sh
scripts/fuzz.sh 10

for preset in default asan; do
    echo "== tests, $preset build"
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
