#!/usr/bin/env bash
# korvan12-scope --sim on a real X display, driven by keys and read over the AT-SPI bus by a
# client we did not write (pyatspi): it rolls, triggers on input A's sine and reads its
# frequency, exports CSV and PNG, copies its picture to the clipboard (read back with xclip), and
# every control has a name. drive_scope.py holds the checks; a screenshot of the window and the
# copied picture are left in the build folder (tests/scope/atspi-last/scope.png, copied.png).
# Usage: run.sh BUILD_DIR      Exit 77 (skipped) only where the display or the bus cannot start.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
skip() {
    echo "SKIPPED: $* -- the live view was NOT driven over AT-SPI" >&2
    exit 77
}
. "$here/../../../testing/atspi/session.sh"
need_atspi xclip

work=$(cd "$build" && pwd)/tests/scope/atspi-last
rm -rf "$work"
mkdir -p "$work"
cleanup() {
    [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null
    [ -n "${display_pid:-}" ] && kill "$display_pid" 2>/dev/null
    [ -n "${display_pid:-}" ] && wait "$display_pid" 2>/dev/null
    true
}
trap cleanup EXIT

start_display 1280x800x24 "$work/display"
# A window manager, so that the window and its save dialog get the keyboard as on a desktop.
command -v openbox >/dev/null || skip "openbox is missing (scripts/install-deps.sh installs it)"
openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!

status=0
timeout --kill-after=5 90 dbus-run-session -- "$python" "$here/drive_scope.py" \
    "$build/ui/korvan12-scope" "$work" || status=$?
[ $status -eq 124 ] && echo "FAILED: the run did not end within 90 s"
exit $status
