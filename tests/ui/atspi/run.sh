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
. "$here/../../../testing/atspi/session.sh"
need_atspi

# The program runs from a folder of its own, so its settings file (beside it) is this run's.
work=$(mktemp -d "$build/tests/ui/atspi.XXXXXX")
cleanup() {
    [ -n "${display_pid:-}" ] && kill "$display_pid" 2>/dev/null
    [ -n "${display_pid:-}" ] && wait "$display_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
ln "$build/ui/korvan12-sim" "$work/korvan12-sim"

start_display 800x600x24 "$work/display"

# The session bus ends with the client, and the accessibility bus it started with it.
status=0
timeout --kill-after=5 50 dbus-run-session -- "$python" "$here/drive_window.py" \
    "$work/korvan12-sim" "$work/korvan12.ini" || status=$?
[ $status -eq 124 ] && echo "FAILED: the run did not end within 50 s"
exit $status
