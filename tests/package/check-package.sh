#!/usr/bin/env bash
# Builds the Debian package from a build folder, installs it into a temporary root and checks what
# lands where: the programs and their guides in folders of their own, writable by group lp, the
# launchers on the PATH, the desktop entries and icons, the declared dependencies; then starts the
# installed simulated program for a moment.
# Usage: check-package.sh BUILD_DIR        Exit 77 (skipped) when not run as root.
set -euo pipefail
build=$1
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: installing a package into a root needs root (run ctest as root to check it)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/korvan12_*.deb)

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libstdc++6 fonts-dejavu-core; do
    [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The root holds no libraries, so their dependencies cannot be met there; the maintainer scripts
# run here with DPKG_ROOT set.
dpkg --root="$root" --force-script-chrootless --force-depends -i "$deb" >/dev/null 2>&1 ||
    fail "dpkg could not install the package"

for file in opt/korvan12/korvan12 opt/korvan12/korvan10.hlp opt/korvan12/sim/korvan12-sim \
    opt/korvan12/sim/korvan10.hlp usr/share/applications/korvan12.desktop \
    usr/share/applications/korvan12-sim.desktop usr/share/icons/hicolor/32x32/apps/korvan12.png \
    usr/share/icons/hicolor/128x128/apps/korvan12.png usr/share/pixmaps/korvan12.xpm; do
    [ -f "$root/$file" ] || fail "missing /$file"
done
[ -x "$root/opt/korvan12/korvan12" ] || fail "korvan12 is not executable"
for dir in opt/korvan12 opt/korvan12/sim; do
    [ "$(stat -c '%G %a' "$root/$dir")" = "lp 2775" ] ||
        fail "/$dir is $(stat -c '%G %a' "$root/$dir"), not group lp, mode 2775"
done
[ "$(readlink "$root/usr/bin/korvan12")" = /opt/korvan12/korvan12 ] || fail "korvan12 launcher"
[ "$(readlink "$root/usr/bin/korvan12-sim")" = /opt/korvan12/sim/korvan12-sim ] ||
    fail "korvan12-sim launcher"
grep -qx 'Exec=korvan12' "$root/usr/share/applications/korvan12.desktop" || fail "desktop Exec"
grep -qx 'Icon=korvan12' "$root/usr/share/applications/korvan12-sim.desktop" || fail "desktop Icon"
cmp -s "$root/opt/korvan12/korvan10.hlp" "$(dirname "$0")/../../docs/guide/korvan10.html" ||
    fail "the guide is not the one in docs/guide"

# The installed program starts and keeps running until it is stopped.
set +e
QT_QPA_PLATFORM=offscreen timeout 3 "$root/opt/korvan12/sim/korvan12-sim" >/dev/null 2>&1
status=$?
set -e
[ $status -eq 124 ] || fail "the installed korvan12-sim ended by itself with status $status"

echo "package $(basename "$deb") installs and starts"
