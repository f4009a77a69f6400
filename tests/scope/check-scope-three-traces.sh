#!/usr/bin/env bash
# korvan12-scope --sim --sim-modules 144,48 --channels 144A,144B,48A on a real X display with a
# window manager, as a technician starts it from the README: the window comes up and the trace
# shows three traces, each in its own colour (orange 144A, sky blue 144B, bluish green 48A), read
# from screenshots of the screen until all three are drawn; SIGTERM then closes it as its close
# button does. The last screenshot is left in the build folder
# (tests/scope/three-traces-last/scope.png).
# Usage: check-scope-three-traces.sh BUILD_DIR      Exit 77 (skipped) only where a tool is missing.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
skip() {
    echo "SKIPPED: $* -- the three traces were NOT looked at" >&2
    exit 77
}
for tool in Xvfb openbox import convert xdotool xprop timeout; do
    command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps.sh installs it)"
done
. "$here/../../testing/atspi/session.sh"

work=$build/tests/scope/three-traces-last
rm -rf "$work"
mkdir -p "$work/config"
cleanup() {
    [ -n "${scope_pid:-}" ] && kill "$scope_pid" 2>/dev/null
    [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null
    [ -n "${display_pid:-}" ] && kill "$display_pid" 2>/dev/null
    [ -n "${display_pid:-}" ] && wait "$display_pid" 2>/dev/null
    true
}
trap cleanup EXIT

start_display 1280x800x24 "$work/display"
openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
# The window manager first: a window mapped while it starts may be left unmanaged and unmapped.
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" ||
    skip "openbox did not start"

XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb \
    "$build/ui/korvan12-scope" --sim --sim-modules 144,48 --channels 144A,144B,48A \
    >"$work/stdout" 2>"$work/stderr" &
scope_pid=$!

fail() {
    echo "FAILED: $*" >&2
    echo "--- its standard error:" >&2
    cat "$work/stderr" >&2
    exit 1
}

timeout 30 xdotool search --sync --onlyvisible --name "KORVAN-12 scope" >/dev/null ||
    fail "no window came up within 30 s"

# Pixels near each trace's colour (a line's antialiased edge blends it with the screen): the
# legend's swatch and name alone make a few dozen, a trace hundreds more as it rolls in.
count_colours() {
    convert "$1" -format %c histogram:info:- | "$python" -c '
import re, sys
wanted = {"144A": (0xE6, 0x9F, 0x00), "144B": (0x56, 0xB4, 0xE9), "48A": (0x00, 0x9E, 0x73)}
counts = dict.fromkeys(wanted, 0)
for line in sys.stdin:
    m = re.match(r"\s*(\d+):\s*\(\s*(\d+),\s*(\d+),\s*(\d+)", line)
    if not m:
        continue
    n, rgb = int(m.group(1)), tuple(int(m.group(i)) for i in (2, 3, 4))
    for name, colour in wanted.items():
        if sum(abs(a - b) for a, b in zip(rgb, colour)) < 40:
            counts[name] += n
print(" ".join("%s=%d" % (name, counts[name]) for name in wanted))
'
}

seen=""
for _ in $(seq 150); do
    kill -0 "$scope_pid" 2>/dev/null || fail "korvan12-scope ended by itself"
    import -window root "$work/scope.png"
    seen=$(count_colours "$work/scope.png")
    short=0
    for item in $seen; do
        [ "${item#*=}" -ge 400 ] || short=1
    done
    [ $short -eq 0 ] && break
    sleep 0.2
done
echo "pixels of each trace's colour: $seen"
[ $short -eq 0 ] || fail "not every trace was drawn within 30 s ($seen)"

kill -TERM "$scope_pid"
status=0
timeout 10 tail --pid="$scope_pid" -f /dev/null || fail "it did not close within 10 s of SIGTERM"
wait "$scope_pid" || status=$?
scope_pid=
[ $status -eq 0 ] || fail "it ended with status $status"
grep -q "^korvan12-scope: released LPT1 address 144 after " "$work/stderr" ||
    fail "it did not say it released the port"
echo "PASSED: three traces, each in its colour; screenshot in $work/scope.png"
