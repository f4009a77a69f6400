#!/usr/bin/env bash
# The service under a booted systemd: a Debian 12 guest (minbase, systemd as PID 1, udev, kmod and
# the package's dependencies, built by mmdebstrap from this machine's apt sources) boots Debian's
# kernel under QEMU with two emulated printer ports, installs the freshly built server packages
# (korvan12 and korvan12-scpi, into a guest without any desktop library or font) and plays
# cases.sh: install, no driver then the drivers loaded (the diagnosis inside the unit's sandbox),
# the port held then released, enable and start, ten restarts after settings changes, opened to a
# lab network and announced, served over VXI-11 and registered with rpcbind, upgrade and
# reinstall while it runs, remove, purge, install after purge, and the upgrade from the single package 0.2.0-1 with the service enabled and running.
# Each case is a row on the guest's serial console. (The tests of debian/tests, the service's
# among them, run under autopkgtest in a guest of their own: autopkgtest.sh.)
# Usage: tests/systemd/run.sh BUILD_FOLDER
# The guest's root, as an initramfs archive, is kept in BUILD_FOLDER/systemd-guest/ under a name
# made from the package list and the apt sources, so a second run on the same machine skips
# mmdebstrap. Installs what it needs from Debian's packages; skips (exit 77, loudly) only where
# QEMU or mmdebstrap cannot be installed.
set -euo pipefail

build=$(cd "${1:?usage: run.sh BUILD_FOLDER}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=guest-lib.sh
. "$here/guest-lib.sh"

guest_tools "the service test" tests/systemd/run.sh \
    "qemu-system-x86 mmdebstrap linux-image-amd64 cpio kmod" \
    qemu-system-x86 mmdebstrap linux-image-amd64 cpio kmod gcc

# The newest kernel with its modules, for the guest (the parport drivers come from there).
kernel=""
for image in $(ls -v /boot/vmlinuz-* 2>/dev/null); do
    version=${image#/boot/vmlinuz-}
    [ -d "/lib/modules/$version/kernel/drivers/parport" ] && kernel=$version
done
[ -n "$kernel" ] || { echo "no kernel with its parport modules in /boot" >&2; exit 1; }

guest_scratch

# The packages the server needs (the shared one and the server's), built once by
# scripts/build-packages.sh into the build folder; the same as a later version for the upgrade;
# and the single package 0.2.0-1 before them, without the desktop libraries its window needed,
# which this guest has not (only its server runs here).
debs=$("$here/../../scripts/build-packages.sh" "$build/debs")
version=$(dpkg-parsechangelog -l "$here/../../debian/changelog" -S Version)
server_debs=("$debs/korvan12_${version}_all.deb" "$(ls "$debs/korvan12-scpi_${version}"_*.deb)")
for deb in "${server_debs[@]}"; do
    name=$(dpkg-deb -f "$deb" Package)
    dpkg-deb -R "$deb" "$work/next"
    sed -i 's/^Version: .*/&+next1/; s/^\(Depends:.*korvan12 (= [^)]*\))/\1+next1)/' "$work/next/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$work/next" "$work/$name-next.deb" >/dev/null
    rm -rf "$work/next"
done
bash "$here/../package/make-old-package.sh" --headless "$debs" "$work/korvan12-0.2.deb"

# The guest's packages: systemd as init, udev for the device nodes, kmod to load the drivers, and
# what the package depends on (the first of each set of alternatives), so that dpkg -i needs no
# network in the guest.
include=(systemd systemd-sysv udev kmod)
# The announcement on a lab network: the system bus, avahi-daemon and its browser, and ip for the
# guest's lab interface.
include+=(dbus avahi-daemon avahi-utils iproute2)
# The web side read from the lab's address, as a lab's client reads it.
include+=(curl)
# VXI-11's registration: Debian's rpcbind, started by its socket unit as Debian installs it.
include+=(rpcbind)
while IFS= read -r dependency; do
    include+=("$dependency")
done < <(for deb in "${server_debs[@]}"; do dpkg-deb -f "$deb" Depends; echo ,; done | tr ',' '\n' |
    sed 's/|.*//; s/(.*)//; s/:any//; s/[[:space:]]//g' | grep . | grep -vx korvan12)
guest_sources

# The apt lists, downloaded packages and udev's hardware database are dropped from the guest.
guest_root systemd-guest "service test" "minbase 3" \
    'rm -rf "$1"/var/cache/apt/*.bin "$1"/var/cache/apt/archives/*.deb "$1"/var/lib/apt/lists/*_* "$1"/usr/lib/udev/hwdb.bin "$1"/usr/lib/udev/hwdb.d/*' \
    'echo korvan-guest >"$1/etc/hostname"'

# What this run adds to the root: the packages, the cases and the unit that plays them, the
# kernel's parport drivers, the dummy network driver (the lab interface) and the kernel's
# configuration (where Debian's kernel package puts them).
layer=$work/layer
mkdir -p "$layer/opt/svc" "$layer/boot" "$layer/usr/lib/modules/$kernel"
cp "${server_debs[0]}" "$layer/opt/svc/korvan12.deb"
cp "${server_debs[1]}" "$layer/opt/svc/korvan12-scpi.deb"
cp "$work/korvan12-next.deb" "$work/korvan12-scpi-next.deb" "$work/korvan12-0.2.deb" "$layer/opt/svc/"
cp "$here/cases.sh" "$layer/opt/svc/cases.sh"
# Another program on a printer port, for the row where the service waits for it.
gcc -static -O2 -Wall -Werror -o "$layer/opt/svc/hold-port" "$here/../vm/hold-port.c"
# A VXI-11 client that finds the core channel through rpcbind, for the VXI-11 rows.
gcc -static -O2 -Wall -Werror -o "$layer/opt/svc/vxi11-query" "$here/vxi11-query.c"
cp "/boot/config-$kernel" "$layer/boot/"
guest_unit korvan-service-test "The package's service, case by case" /opt/svc/cases.sh
# The parport drivers are loaded by the cases, not by udev at boot (the firmware lists the ports).
mkdir -p "$layer/etc/modprobe.d"
printf 'blacklist parport_pc\nblacklist ppdev\nblacklist lp\n' >"$layer/etc/modprobe.d/korvan-service-test.conf"
for module in drivers/parport/parport.ko drivers/parport/parport_pc.ko drivers/char/ppdev.ko \
    drivers/net/dummy.ko; do
    source=$(ls /lib/modules/"$kernel"/kernel/"$module"* | head -n 1)
    mkdir -p "$(dirname "$layer/usr/lib/modules/$kernel/kernel/$module")"
    cp "$source" "$layer/usr/lib/modules/$kernel/kernel/$module${source#*.ko}"
done
for file in modules.builtin modules.builtin.modinfo modules.order; do
    [ ! -f "/lib/modules/$kernel/$file" ] || cp "/lib/modules/$kernel/$file" "$layer/usr/lib/modules/$kernel/"
done
depmod -b "$layer/usr" "$kernel"
# IRQ 7 and 3, as in the real-kernel test: QEMU's tables make IRQ 5 level-triggered.
guest_boot "service test" "$kernel" 480 '^(SVC |    \| )' \
    -chardev null,id=lpt1 -device isa-parallel,chardev=lpt1,iobase=0x378,irq=7 \
    -chardev null,id=lpt2 -device isa-parallel,chardev=lpt2,iobase=0x278,irq=3
guest_keep_log systemd.log
if ! tr -d '\r' <"$log" | grep -q '^SVC DONE passed [0-9]* failed 0$'; then
    tr -d '\r' <"$log" | grep -q '^SVC DONE' || guest_console_tail
    exit 1
fi
exit 0
