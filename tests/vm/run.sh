#!/usr/bin/env bash
# The real-kernel test: boots Debian's kernel under QEMU (software emulation, one processor) from
# an initramfs holding the freshly built programs, and plays the table of cases in cases.sh on the
# kernel's own parport, parport_pc, ppdev and lp, with two emulated ISA printer ports, and on the
# test's port module (korvan_port/) through the real ppdev.
# Usage: tests/vm/run.sh BUILD_FOLDER [BOOT...]   (boots: ports moved; default both)
# Installs what it needs from Debian's packages; skips (exit 77, loudly) only where QEMU cannot be
# installed.
set -euo pipefail

build=$(cd "${1:?usage: run.sh BUILD_FOLDER [BOOT...]}" && pwd)
shift
boots=("$@")
[ ${#boots[@]} -gt 0 ] || boots=(ports moved)
here=$(cd "$(dirname "$0")" && pwd)

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
packages=(qemu-system-x86 linux-image-amd64 linux-headers-amd64 busybox-static cpio kmod make gcc)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing for the real-kernel test: ${missing[*]}"
    if ! { "${sudo[@]}" apt-get update && DEBIAN_FRONTEND=noninteractive "${sudo[@]}" \
        apt-get install -y --no-install-recommends "${missing[@]}"; }; then
        if ! command -v qemu-system-x86_64 >/dev/null; then
            echo "*** SKIPPED: the real-kernel test needs QEMU, and qemu-system-x86 cannot be"
            echo "*** installed here. Install qemu-system-x86 linux-image-amd64 linux-headers-amd64"
            echo "*** busybox-static cpio and run tests/vm/run.sh $build again."
            exit 77
        fi
        echo "cannot install ${missing[*]}" >&2
        exit 1
    fi
fi

# The newest kernel that has its headers, for the port module.
kernel=""
for image in $(ls -v /boot/vmlinuz-* 2>/dev/null); do
    version=${image#/boot/vmlinuz-}
    [ -d "/usr/src/linux-headers-$version" ] && [ -d "/lib/modules/$version" ] && kernel=$version
done
[ -n "$kernel" ] || { echo "no kernel with its headers and modules in /boot" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/korvan_port"
cp "$here/korvan_port/Kbuild" "$here/korvan_port/korvan_port.c" "$work/korvan_port/"
make -s -C "/usr/src/linux-headers-$kernel" M="$work/korvan_port" modules >"$work/kbuild.log" 2>&1 ||
    { cat "$work/kbuild.log"; exit 1; }
gcc -static -O2 -Wall -Werror -o "$work/hold-port" "$here/hold-port.c"
gcc -static -O2 -Wall -Werror -o "$work/scpi-query" "$here/scpi-query.c"

programs=("$build/ui/korvan12-cli" "$build/ui/korvan12" "$build/ui/korvan12-scpi"
          "$build/ui/korvan12-scope")
# The measurement of the real ppdev, where the benchmarks were built.
[ -x "$build/bench/korvan_bench_ppdev" ] && programs+=("$build/bench/korvan_bench_ppdev")
extras=("$work/korvan_port/korvan_port.ko" "$work/hold-port" "$work/scpi-query" "$here/cases.sh")
"$here/make-initramfs.sh" "$kernel" "$work/initramfs.cpio" "${programs[@]}" -- "${extras[@]}"

# KVM where a guest starts under it, else software emulation.
accel=$("$here/qemu-accel.sh" "$kernel" "$build" "$work")
status=0
for boot in "${boots[@]}"; do
    case $boot in
    ports) first=0x378 ;;
    moved) first=0x268 ;; # nothing at 0x378
    *) echo "unknown boot $boot" >&2; exit 2 ;;
    esac
    log=$work/$boot.log
    echo "== real-kernel test, boot '$boot': ports at $first and 0x278 ($accel)"
    start=$SECONDS
    # IRQ 7 and 3: QEMU's tables make IRQ 5 level-triggered, and an emulated port on it raises an
    # interrupt storm.
    timeout 600 qemu-system-x86_64 -machine pc,accel=$accel -smp 1 -m 768 -nodefaults \
        -display none -no-reboot -serial "file:$log" \
        -chardev null,id=lpt1 -device isa-parallel,chardev=lpt1,iobase=$first,irq=7 \
        -chardev null,id=lpt2 -device isa-parallel,chardev=lpt2,iobase=0x278,irq=3 \
        -kernel "/boot/vmlinuz-$kernel" -initrd "$work/initramfs.cpio" \
        -append "console=ttyS0 quiet loglevel=3 panic=-1 korvan.boot=$boot" || true
    tr -d '\r' <"$log" | grep -E '^(VM |    \| )' || true
    echo "   ($((SECONDS - start)) s)"
    if ! tr -d '\r' <"$log" | grep -q '^VM DONE passed [0-9]* failed 0$'; then
        tr -d '\r' <"$log" | grep -q '^VM DONE' || { echo "-- the guest did not finish; its console:"; tail -n 40 "$log"; }
        status=1
    fi
    [ -n "${KORVAN_VM_KEEP_LOGS:-}" ] && cp "$log" "$KORVAN_VM_KEEP_LOGS/$boot.log"
    true
done
exit $status
