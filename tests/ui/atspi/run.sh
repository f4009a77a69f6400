#!/usr/bin/env bash
# korvan12-sim driven over the AT-SPI bus by a client we did not write (pyatspi), as a screen
# reader or a voice-control tool drives it: on a virtual display, with a D-Bus session of its own
# and the accessibility bus it starts. drive_window.py holds the checks.
# Usage: run.sh BUILD_DIR      Exit 77 (skipped) only where the display or the bus cannot start.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
skip() {
    echo "SKIPPED: $* -- the window was NOT driven over AT-SPI" >&2
    exit 77
}
# Debian's Python: pyatspi and its GObject bindings are Debian packages.
python=/usr/bin/python3
for tool in Xvfb dbus-run-session timeout; do
    command -v $tool >/dev/null || skip "$tool is missing (scripts/install-deps.sh installs it)"
done
[ -x /usr/libexec/at-spi-bus-launcher ] ||
    skip "the AT-SPI bus launcher is missing (at-spi2-core; scripts/install-deps.sh installs it)"
"$python" -c 'import pyatspi' 2>/dev/null ||
    skip "pyatspi is missing (python3-pyatspi; scripts/install-deps.sh installs it)"

# The program runs from a folder of its own, so its settings file (beside it) is this run's.
work=$(mktemp -d "$build/tests/ui/atspi.XXXXXX")
cleanup() {
    [ -n "${display_pid:-}" ] && kill "$display_pid" 2>/dev/null
    [ -n "${display_pid:-}" ] && wait "$display_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
ln "$build/ui/korvan12-sim" "$work/korvan12-sim"

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
display_pid=$!
for _ in $(seq 50); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || skip "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")

# A sanitized build's program is checked for leaks by the in-process tests; here the toolkit's
# display and bus connections, which live until the program exits, would fail the exit status.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

# The session bus ends with the client, and the accessibility bus it started with it.
status=0
timeout --kill-after=5 50 dbus-run-session -- "$python" "$here/drive_window.py" \
    "$work/korvan12-sim" "$work/korvan12.ini" || status=$?
[ $status -eq 124 ] && echo "FAILED: the run did not end within 50 s"
exit $status
