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
python=/usr/bin/python3
for tool in Xvfb dbus-run-session timeout xclip; do
    command -v $tool >/dev/null || skip "$tool is missing (scripts/install-deps.sh installs it)"
done
[ -x /usr/libexec/at-spi-bus-launcher ] ||
    skip "the AT-SPI bus launcher is missing (at-spi2-core; scripts/install-deps.sh installs it)"
"$python" -c 'import pyatspi' 2>/dev/null ||
    skip "pyatspi is missing (python3-pyatspi; scripts/install-deps.sh installs it)"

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

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
display_pid=$!
for _ in $(seq 50); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || skip "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")
# A window manager, so that the window and its save dialog get the keyboard as on a desktop.
command -v openbox >/dev/null || skip "openbox is missing (scripts/install-deps.sh installs it)"
openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

status=0
timeout --kill-after=5 90 dbus-run-session -- "$python" "$here/drive_scope.py" \
    "$build/ui/korvan12-scope" "$work" || status=$?
[ $status -eq 124 ] && echo "FAILED: the run did not end within 90 s"
exit $status
