#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages, when any of it is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-svg-dev libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev clang-tidy
    fonts-dejavu-core fonts-dejavu-extra
    dpkg-dev file
    # The package tests: lintian, the checks of the desktop entries, AppStream metadata and manual
    # pages, the throwaway users of the tests that need a second user, and a virtual display with
    # a way to close the installed programs' windows as an operator does.
    lintian appstream desktop-file-utils man-db passwd xvfb xdotool
    # korvan12-scpi's tests: a SCPI client we did not write (PyVISA with its pure-Python
    # backend) and systemd-analyze to rate the service's sandbox.
    python3-pyvisa python3-pyvisa-py systemd
    # VXI-11: rpcgen for the XDR routines, libtirpc for XDR and rpcbind's registration, and
    # for its tests rpcbind (in a network of the test's own) and lxi-tools, a client we did not
    # write.
    rpcsvc-proto libtirpc-dev rpcbind lxi-tools
    # The Debian packages: dpkg-buildpackage with debhelper (dh_installsystemd and
    # dh_installsysusers among it) and the rest of debian/control's Build-Depends, which the lists
    # above and below hold (dpkg-buildpackage names any that is missing), and build-essential,
    # which dpkg-buildpackage asks for beside them.
    debhelper pkgconf build-essential
    # Its announcement on the lab's network through the system's Avahi daemon (the client library
    # to build, the daemon and its browser; the test gives them a system bus of their own).
    libavahi-client-dev avahi-daemon avahi-utils
    # korvan12-cli's sigrok session files: libzip writes them, and the tests read them back with
    # a reader we did not write, Debian's sigrok-cli.
    libzip-dev sigrok-cli
    # Its read-only web side (libmicrohttpd on the server's loop), and the clients its tests drive
    # it with: Debian's Prometheus server scraping it, curl, xmllint on the identification, and
    # lxi-tools finding it on the lab's network.
    libmicrohttpd-dev prometheus curl libxml2-utils lxi-tools
    # The window driven as an assistive client drives it: a D-Bus session, the AT-SPI bus and
    # registry, and a client we did not write (pyatspi), on the virtual display above.
    dbus-daemon at-spi2-core python3-pyatspi
    # The live view driven by keys on that display: a window manager gives its windows (and its
    # save dialog) the keyboard as a desktop does, ImageMagick takes the screenshot, and xclip
    # reads the picture it copies from the display's clipboard, as a program pasting it would;
    # xprop says when the window manager is up.
    openbox imagemagick xclip x11-utils
)
# With --guests, instead: what the two tests that boot guests need (tests/vm/run.sh's list and
# tests/systemd/run.sh's together), so that they can run side by side without waiting on apt's
# lock. Each still checks its own list, and skips loudly where it cannot be had.
if [ "${1:-}" = --guests ]; then
    packages=(qemu-system-x86 linux-image-amd64 linux-headers-amd64 busybox-static cpio kmod make
              gcc mmdebstrap)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
