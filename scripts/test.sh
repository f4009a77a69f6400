#!/usr/bin/env bash
# Installs what is missing, builds, and runs every check: clang-tidy and a short run of each
# fuzzer, then every test in the normal build and again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

cmake --preset default
cmake --build --preset default
# The Debian packages, once: the package tests below and the service test use these same files.
# On CI's machine of its own with every processor, elsewhere with the shared machine's six.
echo "== Debian packages"
KORVAN_PACKAGE_JOBS=$([ "${CI:-}" = true ] && nproc || echo 6) scripts/build-packages.sh build/debs
# clang-tidy works on the normal build's compile commands meanwhile, in the processor time the
# tests below leave idle while they wait on their programs; its verdict is printed before the
# guests boot, and a finding fails the run there.
scripts/tidy.sh >"$logs/tidy" 2>&1 &
tidy_pid=$!
scripts/fuzz.sh 10

echo "== tests, default build"
ctest --preset default
echo "== tests, asan build"
cmake --preset asan
cmake --build --preset asan
ctest --preset asan

tidy_status=0
wait "$tidy_pid" || tidy_status=$?
echo "== clang-tidy"
cat "$logs/tidy"
[ "$tidy_status" -eq 0 ] || exit "$tidy_status"

# Once, on the normal build, side by side: the programs against the real kernel's parport drivers
# in a virtual machine (tests/vm/run.sh), the package's service under a booted Debian 12 with
# systemd as PID 1 (tests/systemd/run.sh), and debian/tests run by Debian's autopkgtest on the
# built packages in a booted Debian 12 guest of its own (tests/systemd/autopkgtest.sh). The guest
# tests spend their first minutes on their roots (downloading and unpacking) while the others'
# guests boot. What they need is installed first, once; where it cannot be, each says what it
# misses. Exit 77 from any is its loud skip where QEMU or mmdebstrap cannot be installed. Each
# one's output is printed whole once it has ended.
scripts/install-deps.sh --guests ||
    echo "the guests' packages could not all be installed: the tests below say what they miss"
tests/vm/run.sh build >"$logs/vm" 2>&1 &
vm_pid=$!
tests/systemd/run.sh build >"$logs/service" 2>&1 &
service_pid=$!
tests/systemd/autopkgtest.sh build >"$logs/autopkgtest" 2>&1 &
autopkgtest_pid=$!
vm_status=0
wait "$vm_pid" || vm_status=$?
echo "== real-kernel test"
cat "$logs/vm"
service_status=0
wait "$service_pid" || service_status=$?
echo "== service test"
cat "$logs/service"
autopkgtest_status=0
wait "$autopkgtest_pid" || autopkgtest_status=$?
echo "== autopkgtest"
cat "$logs/autopkgtest"
[ "$vm_status" -eq 0 ] || [ "$vm_status" -eq 77 ] || exit "$vm_status"
[ "$service_status" -eq 0 ] || [ "$service_status" -eq 77 ] || exit "$service_status"
[ "$autopkgtest_status" -eq 0 ] || [ "$autopkgtest_status" -eq 77 ] || exit "$autopkgtest_status"
