#!/usr/bin/env bash
# The service under a booted systemd: a Debian 12 guest (minbase, systemd as PID 1, udev, kmod and
# the package's dependencies, built by mmdebstrap from this machine's apt sources) boots Debian's
# kernel under QEMU with two emulated printer ports, installs the freshly built server packages
# (korvan12 and korvan12-scpi, into a guest without any desktop library or font) and plays
# cases.sh: install, no driver then the drivers loaded (the diagnosis inside the unit's sandbox),
# the port held then released, enable and start, ten restarts after settings changes, opened to a
# lab network and announced, upgrade and reinstall while it runs, remove, purge, install after
# purge, and the upgrade from the single package 0.2.0-1 with the service enabled and running.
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
started=$SECONDS

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
packages=(qemu-system-x86 mmdebstrap linux-image-amd64 cpio kmod gcc)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing for the service test: ${missing[*]}"
    if ! { "${sudo[@]}" apt-get update && DEBIAN_FRONTEND=noninteractive "${sudo[@]}" \
        apt-get install -y --no-install-recommends "${missing[@]}"; }; then
        if ! command -v qemu-system-x86_64 >/dev/null || ! command -v mmdebstrap >/dev/null; then
            echo "*** SKIPPED: the service test needs QEMU and mmdebstrap, and they cannot be"
            echo "*** installed here. Install qemu-system-x86 mmdebstrap linux-image-amd64 cpio kmod"
            echo "*** and run tests/systemd/run.sh $build again."
            exit 77
        fi
        echo "cannot install ${missing[*]}" >&2
        exit 1
    fi
fi

# The newest kernel with its modules, for the guest (the parport drivers come from there).
kernel=""
for image in $(ls -v /boot/vmlinuz-* 2>/dev/null); do
    version=${image#/boot/vmlinuz-}
    [ -d "/lib/modules/$version/kernel/drivers/parport" ] && kernel=$version
done
[ -n "$kernel" ] || { echo "no kernel with its parport modules in /boot" >&2; exit 1; }

work=$(mktemp -d)
qemu_pid=""
cleanup() {
    if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
        kill "$qemu_pid" 2>/dev/null || true
        wait "$qemu_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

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
while IFS= read -r dependency; do
    include+=("$dependency")
done < <(for deb in "${server_debs[@]}"; do dpkg-deb -f "$deb" Depends; echo ,; done | tr ',' '\n' |
    sed 's/|.*//; s/(.*)//; s/:any//; s/[[:space:]]//g' | grep . | grep -vx korvan12)
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && grep -q '^[^#[:space:]]' "$file" && sources+=("$file")
done
[ ${#sources[@]} -gt 0 ] || { echo "no apt sources on this machine" >&2; exit 1; }

# Documentation and translations are left out of the guest (dpkg's path-exclude), and so are the
# graphics drivers and their compiler, which Qt's libraries pull in and only a display would load;
# the apt lists, downloaded packages and udev's hardware database are dropped from it.
recipe="minbase 3 $(printf '%s\n' "${include[@]}" | sort -u | tr '\n' ' ') $(cat "${sources[@]}")
$(dpkg-query -W -f='${Version}' mmdebstrap)"
key=$(printf '%s' "$recipe" | sha256sum | cut -c1-16)
cache=$build/systemd-guest
root=$cache/root-$key.cpio
if [ -f "$root" ]; then
    echo "== service test: guest root from the cache ($(basename "$root"))"
else
    mkdir -p "$cache"
    rm -f "$cache"/root-*.cpio "$cache"/root-*.cpio.new
    echo "== service test: building the guest root with mmdebstrap (bookworm, minbase)"
    start=$SECONDS
    # In the customize hook the root is complete; the archive is written from it there, so that
    # owners and modes are the guest's also where mmdebstrap runs without root (unshare mode). The
    # policy-rc.d and start-stop-daemon that keep services from starting while it installs are
    # mmdebstrap's own and would stay in the archive: they go first (nothing is installed after).
    # dpkg's unsafe I/O (no sync after each file) is for this root only, on a tmpfs in the guest.
    timeout 900 mmdebstrap --variant=minbase --format=null \
        --include="$(IFS=,; echo "${include[*]}")" \
        --aptopt='Acquire::Languages "none"' --dpkgopt=force-unsafe-io \
        --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
        --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/info/*' \
        --dpkgopt='path-exclude=/usr/lib/x86_64-linux-gnu/dri/*' \
        --dpkgopt='path-exclude=/usr/lib/x86_64-linux-gnu/libLLVM*' \
        --dpkgopt='path-exclude=/usr/lib/x86_64-linux-gnu/libz3.so*' \
        --customize-hook='rm -rf "$1"/var/cache/apt/*.bin "$1"/var/cache/apt/archives/*.deb "$1"/var/lib/apt/lists/*_* "$1"/usr/lib/udev/hwdb.bin "$1"/usr/lib/udev/hwdb.d/*' \
        --customize-hook='echo korvan-guest >"$1/etc/hostname"' \
        --customize-hook='rm -f "$1/usr/sbin/policy-rc.d"; [ ! -e "$1/sbin/start-stop-daemon.REAL" ] || mv "$1/sbin/start-stop-daemon.REAL" "$1/sbin/start-stop-daemon"' \
        --customize-hook='cd "$1" && find . -xdev -mindepth 1 \( -path ./proc/\* -o -path ./sys/\* -o -path ./dev/\* \) -prune -o -print0 | cpio --null -o -H newc --quiet >'"'$root.new'" \
        bookworm /dev/null "${sources[@]}" >"$work/mmdebstrap.log" 2>&1 ||
        { tail -n 40 "$work/mmdebstrap.log"; exit 1; }
    mv "$root.new" "$root"
    echo "   ($((SECONDS - start)) s, $(($(stat -c %s "$root") / 1048576)) MiB)"
fi

# What this run adds to the root: the packages, the cases and the unit that plays them, the
# kernel's parport drivers, the dummy network driver (the lab interface) and the kernel's
# configuration (where Debian's kernel package puts them).
layer=$work/layer
mkdir -p "$layer/opt/svc" "$layer/etc/systemd/system/multi-user.target.wants" "$layer/boot" \
    "$layer/usr/lib/modules/$kernel"
cp "${server_debs[0]}" "$layer/opt/svc/korvan12.deb"
cp "${server_debs[1]}" "$layer/opt/svc/korvan12-scpi.deb"
cp "$work/korvan12-next.deb" "$work/korvan12-scpi-next.deb" "$work/korvan12-0.2.deb" "$layer/opt/svc/"
cp "$here/cases.sh" "$layer/opt/svc/cases.sh"
# Another program on a printer port, for the row where the service waits for it.
gcc -static -O2 -Wall -Werror -o "$layer/opt/svc/hold-port" "$here/../vm/hold-port.c"
cp "/boot/config-$kernel" "$layer/boot/"
cat >"$layer/etc/systemd/system/korvan-service-test.service" <<'EOT'
[Unit]
Description=The package's service, case by case
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/bin/bash /opt/svc/cases.sh
StandardOutput=tty
StandardError=tty
TTYPath=/dev/ttyS0
EOT
ln -s ../korvan-service-test.service \
    "$layer/etc/systemd/system/multi-user.target.wants/korvan-service-test.service"
# The parport drivers are loaded by the cases, not by udev at boot (the firmware lists the ports).
mkdir -p "$layer/etc/modprobe.d"
printf 'blacklist parport_pc\nblacklist ppdev\nblacklist lp\n' >"$layer/etc/modprobe.d/korvan-service-test.conf"
# Nothing else talks on the console.
for unit in serial-getty@ttyS0.service getty@tty1.service apt-daily.timer apt-daily-upgrade.timer \
    dpkg-db-backup.timer e2scrub_all.timer fstrim.timer; do
    ln -s /dev/null "$layer/etc/systemd/system/$unit"
done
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
(cd "$layer" && find . -mindepth 1 -print0 | cpio --null -o -H newc --quiet -R 0:0) >"$work/layer.cpio"
cat "$root" "$work/layer.cpio" >"$work/initrd"

# KVM where a guest starts under it, else software emulation.
accel=$("$here/../vm/qemu-accel.sh" "$kernel" "$build" "$work")
log=$work/console.log
echo "== service test: Debian 12 guest with systemd as PID 1, kernel $kernel ($accel)"
start=$SECONDS
# IRQ 7 and 3, as in the real-kernel test: QEMU's tables make IRQ 5 level-triggered.
timeout 480 qemu-system-x86_64 -machine pc,accel=$accel -smp 2 -m 2048 -nodefaults \
    -display none -no-reboot -serial "file:$log" \
    -chardev null,id=lpt1 -device isa-parallel,chardev=lpt1,iobase=0x378,irq=7 \
    -chardev null,id=lpt2 -device isa-parallel,chardev=lpt2,iobase=0x278,irq=3 \
    -kernel "/boot/vmlinuz-$kernel" -initrd "$work/initrd" \
    -append "console=ttyS0 quiet loglevel=3 systemd.show_status=0 rdinit=/sbin/init panic=-1" &
qemu_pid=$!
wait "$qemu_pid" || true
qemu_pid=""
tr -d '\r' <"$log" | grep -E '^(SVC |    \| )' || true
echo "   (guest $((SECONDS - start)) s, whole test $((SECONDS - started)) s)"
if ! tr -d '\r' <"$log" | grep -q '^SVC DONE passed [0-9]* failed 0$'; then
    tr -d '\r' <"$log" | grep -q '^SVC DONE' || { echo "-- the guest did not finish; its console:"; tail -n 40 "$log"; }
    [ -n "${KORVAN_VM_KEEP_LOGS:-}" ] && cp "$log" "$KORVAN_VM_KEEP_LOGS/systemd.log"
    exit 1
fi
[ -n "${KORVAN_VM_KEEP_LOGS:-}" ] && cp "$log" "$KORVAN_VM_KEEP_LOGS/systemd.log"
exit 0
