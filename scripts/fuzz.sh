#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while over the checked-in corpus.
# scripts/fuzz.sh            a smoke run of 10 s each (what the test command does)
# scripts/fuzz.sh 600        ten minutes each
# New inputs go to a scratch folder; the checked-in corpus is only read.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}

cmake --preset fuzz
cmake --build --preset fuzz

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for name in parse_integer ini_file scpi_parser vxi11_rpc; do
    echo "== fuzz_$name for ${seconds}s"
    mkdir -p "$scratch/$name"
    build-fuzz/fuzz/fuzz_$name -max_total_time="$seconds" -timeout=5 -print_final_stats=1 \
        -artifact_prefix="$scratch/" "$scratch/$name" "fuzz/corpus/$name" 2>&1 |
        grep -E '^(stat::number_of_executed_units|Done|==[0-9]+==ERROR|SUMMARY)' || true
    # libFuzzer leaves a crash-*, timeout-* or leak-* file when it finds something.
    if compgen -G "$scratch/crash-*" >/dev/null || compgen -G "$scratch/timeout-*" >/dev/null ||
        compgen -G "$scratch/leak-*" >/dev/null; then
        echo "fuzz_$name found a failing input:"
        for f in "$scratch"/crash-* "$scratch"/timeout-* "$scratch"/leak-*; do
            [ -e "$f" ] && base64 -w0 "$f" && echo
        done
        exit 1
    fi
done
