# Sourced by a test's run.sh that drives a program over the AT-SPI bus on a virtual display.
# The caller defines skip MESSAGE (it exits 77) before it calls these.

# Debian's Python: pyatspi and its GObject bindings are Debian packages.
python=/usr/bin/python3

# Skips unless the display, the session bus, the AT-SPI bus and pyatspi can all be had, and each
# further tool named.
need_atspi() {
    local tool
    for tool in Xvfb dbus-run-session timeout "$@"; do
        command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps.sh installs it)"
    done
    [ -x /usr/libexec/at-spi-bus-launcher ] ||
        skip "the AT-SPI bus launcher is missing (at-spi2-core; scripts/install-deps.sh installs it)"
    "$python" -c 'import pyatspi' 2>/dev/null ||
        skip "pyatspi is missing (python3-pyatspi; scripts/install-deps.sh installs it)"
}

# Starts Xvfb with a screen of SIZE (WxHxDEPTH), its display's number written to FILE; sets
# display_pid (the caller's cleanup ends it) and exports DISPLAY.
start_display() {
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$2" 2>/dev/null &
    display_pid=$!
    for _ in $(seq 50); do
        [ -s "$2" ] && break
        sleep 0.1
    done
    [ -s "$2" ] || skip "Xvfb did not start"
    export DISPLAY=:$(head -n1 "$2")
    # A sanitized build's program is checked for leaks by the in-process tests; here the
    # toolkit's display and bus connections, which live until the program exits, would fail the
    # exit status.
    export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
}
