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

# Once, on the normal build: the programs against the real kernel's parport drivers in a virtual
# machine (tests/vm/run.sh; exit 77 is its loud skip where QEMU cannot be installed).
echo "== real-kernel test"
vm_status=0
tests/vm/run.sh build || vm_status=$?
[ "$vm_status" -eq 0 ] || [ "$vm_status" -eq 77 ] || exit "$vm_status"

# Once, on the normal build: the package's service under a booted Debian 12 with systemd as PID 1
# (tests/systemd/run.sh; exit 77 is its loud skip where QEMU or mmdebstrap cannot be installed).
echo "== service test"
service_status=0
tests/systemd/run.sh build || service_status=$?
[ "$service_status" -eq 0 ] || [ "$service_status" -eq 77 ] || exit "$service_status"
