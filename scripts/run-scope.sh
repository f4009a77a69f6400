#!/usr/bin/env bash
# Installs what is missing, builds, and starts the live view on the simulated module: input A's
# sine rolls at once. Its own settings are kept in ~/.config/korvan12-scope/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --target korvan12-scope
exec build/ui/korvan12-scope --sim "$@"
