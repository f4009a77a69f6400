#!/usr/bin/env bash
# Builds the guest's initramfs: busybox, the freshly built programs with every shared library they
# load (and Qt's offscreen platform with its fonts, for the window), the kernel's four parport
# modules, the test's own port module and its helper, and the guest script as /init.
# Usage: make-initramfs.sh KERNEL_VERSION OUTPUT.cpio PROGRAM... -- EXTRA_FILE...
# Each EXTRA_FILE lands in /opt/vm of the guest.
set -euo pipefail

kernel=$1
output=$2
shift 2
programs=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    programs+=("$1")
    shift
done
[ $# -gt 0 ] && shift
extras=("$@")

here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d)
chmod 0755 "$root"
trap 'rm -rf "$root"' EXIT

mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,etc,proc,sys,dev,tmp,opt/vm,root,home}
cp /bin/busybox "$root/bin/busybox"
ln -s busybox "$root/bin/sh"

# Copies the libraries a file loads to the same paths in the guest.
copy_libraries_of() {
    ldd "$1" 2>/dev/null | awk '/=> \// { print $3 } /^\t\/lib/ { print $1 }' |
        while read -r library; do
            if [ ! -e "$root$library" ]; then
                mkdir -p "$root$(dirname "$library")"
                cp -L "$library" "$root$library"
            fi
        done
}

# Copies a file to the same path in the guest, with the libraries it loads.
copy_with_libraries() {
    local file=$1
    mkdir -p "$root$(dirname "$file")"
    cp -L "$file" "$root$file"
    copy_libraries_of "$file"
}

# The programs once, in /usr/bin, without their debugging information: the guest's memory holds
# the whole initramfs twice while it unpacks, and the programs' debugging sections were most of it.
for program in "${programs[@]}"; do
    copy_libraries_of "$program"
    strip --strip-debug -o "$root/usr/bin/$(basename "$program")" "$program"
done

qtplugins=/usr/lib/x86_64-linux-gnu/qt6/plugins
copy_with_libraries "$qtplugins/platforms/libqoffscreen.so"
for folder in /etc/fonts /usr/share/fonts/truetype/dejavu; do
    mkdir -p "$root$folder"
    cp -a "$folder/." "$root$folder/"
done

modules=$root/lib/modules/$kernel
mkdir -p "$modules"
for module in drivers/parport/parport.ko drivers/parport/parport_pc.ko drivers/char/ppdev.ko \
    drivers/char/lp.ko; do
    # Where the kernel's own packages put them, uncompressed for busybox's insmod.
    source=/lib/modules/$kernel/kernel/$module
    target=$modules/kernel/$module
    mkdir -p "$(dirname "$target")"
    if [ -e "$source" ]; then
        cp "$source" "$target"
    elif [ -e "$source.xz" ]; then
        xz -dc "$source.xz" >"$target"
    elif [ -e "$source.zst" ]; then
        zstd -dcq "$source.zst" >"$target"
    else
        echo "no module $module for $kernel" >&2
        exit 1
    fi
done

for extra in "${extras[@]}"; do
    cp -L "$extra" "$root/opt/vm/"
done
cp "$here/guest.sh" "$root/init"
chmod 0755 "$root/init"

(cd "$root" && find . -print0 | cpio --null -o -H newc --quiet) >"$output"
