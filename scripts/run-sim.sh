#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tester on the simulated module.
# Its settings file, korvan12.ini, is kept beside the program in build/ui/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --target korvan12-sim
exec build/ui/korvan12-sim
