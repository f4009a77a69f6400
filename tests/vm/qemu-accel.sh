#!/bin/bash
# Prints the accelerator the virtual-machine tests boot their guests with: kvm where it works,
# else tcg (software emulation). Some hosts offer a /dev/kvm whose guests never start (nested
# virtualisation with a processor KVM cannot model), so a kernel must print its first line under
# it within 20 s first. The answer is kept in the build folder for the kernel, so the second test
# of a run does not wait for the probe again.
# Usage: tests/vm/qemu-accel.sh KERNEL_RELEASE BUILD_FOLDER SCRATCH_FOLDER
set -u
kernel=$1
build=$2
work=$3
kept=$build/qemu-accel-$kernel
if [ -f "$kept" ] && [ ! -L "$kept" ] && [ "$(cat "$kept")" = tcg ]; then
    echo "   (/dev/kvm started no guest here before: software emulation)" >&2
    echo tcg
    exit 0
fi
accel=tcg
if [ -w /dev/kvm ]; then
    qemu-system-x86_64 -machine pc,accel=kvm -m 256 -nodefaults -display none -no-reboot \
        -serial "file:$work/kvm-probe.log" -kernel "/boot/vmlinuz-$kernel" \
        -append "console=ttyS0 panic=-1 rdinit=/nonexistent" >/dev/null 2>&1 &
    probe=$!
    for _ in $(seq 40); do
        grep -q 'Linux version' "$work/kvm-probe.log" 2>/dev/null && accel=kvm && break
        sleep 0.5
    done
    kill "$probe" 2>/dev/null || true
    wait "$probe" 2>/dev/null || true
    if [ "$accel" = tcg ]; then
        echo "   (/dev/kvm starts no guest here: software emulation)" >&2
        rm -f "$kept" && echo tcg >"$kept"
    fi
fi
echo "$accel"
