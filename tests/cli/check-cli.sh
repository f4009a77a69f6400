#!/usr/bin/env bash
# The built korvan12-cli as a script would use it: exit statuses, help and version, times to the
# microsecond, whole lines after SIGKILL, a clean end on Ctrl-C, and pictures with no display.
set -uo pipefail
cli=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Waits (up to 10 s, for a busy machine) until a file has at least this many lines.
wait_lines() {
    local i
    for i in $(seq 100); do
        [ -f "$1" ] && [ "$(wc -l <"$1")" -ge "$2" ] && return 0
        sleep 0.1
    done
}
expect_status() { # expected, then the command
    local expected=$1; shift
    "$@" >"$work/out" 2>"$work/err"
    local status=$?
    [ "$status" -eq "$expected" ] || fail "$* exited $status, not $expected: $(cat "$work/err")"
}

expect_status 0 "$cli" --version
grep -qE '^korvan12-cli [0-9]+\.[0-9]+\.[0-9]+$' "$work/out" || fail "--version: $(cat "$work/out")"
expect_status 0 "$cli" --help
grep -q '^Usage: korvan12-cli COMMAND' "$work/out" || fail "--help on standard output"
expect_status 2 "$cli"
[ -s "$work/out" ] && fail "a usage error writes nothing to standard output"
grep -q "^korvan12-cli: no command given" "$work/err" || fail "usage error on standard error"
expect_status 2 "$cli" read --sim --in-range 3
expect_status 0 "$cli" scan --sim
# The simulated bench of several modules: each found at its own address, the command's module the
# first one listed, and a list the scan could not find refused before anything runs.
expect_status 0 "$cli" scan --sim-modules 144,48,0
[ "$(cat "$work/out")" = "$(printf 'port  address  id\nLPT1  0        244\nLPT1  48       244\nLPT1  144      244')" ] ||
    fail "scan of three simulated modules: $(cat "$work/out")"
expect_status 0 "$cli" selftest --sim-modules 48,144
expect_status 1 "$cli" selftest --sim-modules 48,144 --address 4
for list in 50 252 48,48 ''; do
    expect_status 2 "$cli" scan --sim-modules "$list"
    grep -q "^korvan12-cli: --sim-modules " "$work/err" || fail "--sim-modules '$list': $(cat "$work/err")"
done
expect_status 0 "$cli" selftest --sim
expect_status 1 "$cli" selftest --sim --address 8
expect_status 0 "$cli" write --sim 1000
[ "$(cat "$work/out")" = "5.1142" ] || fail "write prints the output voltage: $(cat "$work/out")"

# About 30 rows in 3 s, a header first.
expect_status 0 "$cli" read --sim --format csv --duration 3 --interval 100
rows=$(($(wc -l <"$work/out") - 1))
[ "$(head -n1 "$work/out")" = "seconds,id,count,volts,overrange" ] || fail "csv header"
[ "$rows" -ge 28 ] && [ "$rows" -le 31 ] || fail "$rows rows in 3 s at 100 ms"

# Readings back to back carry their times to the microsecond: more distinct times than a column
# of 10 us steps could hold over the run, or (on a slower machine) every one distinct.
expect_status 0 "$cli" read --sim --format csv --samples 2000 --interval 0
awk -F, 'NR > 1 { bad += $1 !~ /^[0-9]+\.[0-9][0-9][0-9][0-9][0-9][0-9]$/; n++; last = $1
                  if (!($1 in seen)) { seen[$1] = 1; distinct++ } }
         END { printf "%d readings, %d distinct times, the last at %s s\n", n, distinct, last
               exit !(bad == 0 && n == 2000 && (distinct == n || distinct > last * 1e5 + 1)) }' \
    "$work/out" >"$work/times" || fail "times to the microsecond: $(cat "$work/times")"

# Killed outright after a second, the file holds only whole lines.
"$cli" read --sim --format csv --duration 3 --interval 100 >"$work/killed.csv" &
pid=$!
wait_lines "$work/killed.csv" 2
sleep 1
kill -KILL "$pid"
wait "$pid" 2>/dev/null
[ -s "$work/killed.csv" ] || fail "nothing written before the kill"
[ "$(tail -c1 "$work/killed.csv" | od -An -c | tr -d ' ')" = '\n' ] || fail "last line cut"
awk -F, 'NR > 1 && NF != 5 { bad = 1 } END { exit bad }' "$work/killed.csv" || fail "a broken row"

# Ctrl-C ends an endless run as a normal end.
"$cli" read --sim --format jsonl --samples 0 --interval 50 >"$work/stopped.jsonl" &
pid=$!
# Once it samples, the handler is in place.
wait_lines "$work/stopped.jsonl" 1
kill -INT "$pid"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "Ctrl-C gave exit status $status"
[ "$(tail -c1 "$work/stopped.jsonl" | od -An -c | tr -d ' ')" = '\n' ] || fail "jsonl cut"

# Pictures over ssh: no display, no platform chosen.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$cli" read --sim --duration 1 --interval 100 \
    --plot "$work/run.png" >/dev/null 2>"$work/err" || fail "read --plot: $(cat "$work/err")"
[ "$(head -c4 "$work/run.png" | tail -c3)" = "PNG" ] || fail "read --plot wrote no PNG"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$cli" selftest --sim \
    --plot "$work/selftest.svg" >/dev/null 2>"$work/err" || fail "selftest --plot: $(cat "$work/err")"
grep -q '</svg>' "$work/selftest.svg" || fail "selftest --plot wrote no SVG"
[ -s "$work/err" ] && fail "the pictures said something on standard error: $(cat "$work/err")"

[ "$failures" -eq 0 ] && echo "korvan12-cli: every check passed"
exit $((failures > 0))
