#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy over the program's own sources (not the tests,
# benchmarks or fuzzers), on the compile commands of the normal build. Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/compile_commands.json ] || cmake --preset default
# The window's moc output must exist before the window's sources can be checked.
cmake --build --preset default --target korvan_ui_autogen korvan_scope_autogen korvan_help >/dev/null

log=$(mktemp)
trap 'rm -f "$log"' EXIT
run-clang-tidy -quiet -j 2 -p build "$PWD/(port|linux|sim|system|help|testing|module|tester|entry|ui|plot|cli|wire|scpi|scope)/.*\.cpp$" >"$log" 2>&1 || true
if grep -qE '(warning|error):' "$log"; then
    grep -vE '^(clang-tidy|[0-9]+ warnings? generated)' "$log"
    echo "clang-tidy: findings above"
    exit 1
fi
echo "clang-tidy: no findings in $(grep -c '^clang-tidy' "$log") files"
