#!/usr/bin/env bash
# The tests of debian/tests/control, run by Debian's own autopkgtest against the built packages:
# a Debian 12 guest (minbase with systemd as PID 1, the autopkgtest package, and what the tests and
# the packages they name depend on, built by mmdebstrap from this machine's apt sources) boots
# Debian's kernel under QEMU and runs `autopkgtest DEBS... TESTS_TREE -- null` there. The guest is
# the throwaway testbed: null's testbed is the machine autopkgtest runs on, which here is booted
# (isolation-machine) and run as root (needs-root), and is gone when QEMU ends. autopkgtest
# installs the packages from its own local repository of the .debs; the guest has no network, so
# everything else the tests need is in its root already, and a dependency missing there fails the
# installation instead of being fetched. The server's lean guest (run.sh) cannot hold the
# window's libraries the programs' test needs, so this is a guest of its own.
# Prints autopkgtest's summary (its whole log when it did not pass); exit 0 only when autopkgtest
# exits 0: every test passed, none skipped.
# Usage: tests/systemd/autopkgtest.sh BUILD_FOLDER
# The guest's root is kept in BUILD_FOLDER/autopkgtest-guest/ under a name made from its package
# list and the apt sources, as run.sh keeps its own. Skips (exit 77, loudly) only where QEMU or
# mmdebstrap cannot be installed.
set -euo pipefail

build=$(cd "${1:?usage: autopkgtest.sh BUILD_FOLDER}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
started=$SECONDS

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
packages=(qemu-system-x86 mmdebstrap linux-image-amd64 cpio)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing for autopkgtest's guest: ${missing[*]}"
    if ! { "${sudo[@]}" apt-get update && DEBIAN_FRONTEND=noninteractive "${sudo[@]}" \
        apt-get install -y --no-install-recommends "${missing[@]}"; }; then
        if ! command -v qemu-system-x86_64 >/dev/null || ! command -v mmdebstrap >/dev/null; then
            echo "*** SKIPPED: autopkgtest's guest needs QEMU and mmdebstrap, and they cannot be"
            echo "*** installed here. Install qemu-system-x86 mmdebstrap linux-image-amd64 cpio"
            echo "*** and run tests/systemd/autopkgtest.sh $build again."
            exit 77
        fi
        echo "cannot install ${missing[*]}" >&2
        exit 1
    fi
fi

kernel=$(ls -v /boot/vmlinuz-* 2>/dev/null | tail -n 1)
kernel=${kernel#/boot/vmlinuz-}
[ -n "$kernel" ] || { echo "no kernel in /boot" >&2; exit 1; }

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

# The packages, built once by scripts/build-packages.sh into the build folder (their debug symbols
# stay out: no test needs them). The tests' tree: a changelog (the package's name and version in
# the log) and debian/tests, which autopkgtest takes as a built tree and runs as it is.
debs=$("$source_dir/scripts/build-packages.sh" "$build/debs")
our_debs=()
for deb in "$debs"/*.deb; do
    [[ $(dpkg-deb -f "$deb" Package) == *-dbgsym ]] || our_debs+=("$deb")
done
control=$source_dir/debian/tests/control

# The guest's packages: systemd as init, autopkgtest itself, what the tests depend on besides our
# packages, and what those of our packages they name depend on (the first of each set of
# alternatives).
ours=" $(for deb in "${our_debs[@]}"; do dpkg-deb -f "$deb" Package; done | tr '\n' ' ') "
depends() { tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/:any//; s/[[:space:]]//g' | grep .; }
include=(systemd systemd-sysv autopkgtest)
named=(korvan12)
while IFS= read -r dependency; do
    if [[ $ours == *" $dependency "* ]]; then named+=("$dependency"); else include+=("$dependency"); fi
done < <(sed -n '/^Depends:/,/^[^[:space:]]/{s/^Depends://; /^[^[:space:]]/d; p}' "$control" | tr '\n' ',' | depends)
for name in "${named[@]}"; do
    for deb in "${our_debs[@]}"; do
        [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || continue
        while IFS= read -r dependency; do
            [[ $ours == *" $dependency "* ]] || include+=("$dependency")
        done < <(dpkg-deb -f "$deb" Depends | depends)
    done
done
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && grep -q '^[^#[:space:]]' "$file" && sources+=("$file")
done
[ ${#sources[@]} -gt 0 ] || { echo "no apt sources on this machine" >&2; exit 1; }

# As in run.sh's guest: no documentation, translations or graphics drivers (Qt's libraries pull
# them in; nothing here has a display), no apt lists or downloaded packages. The guest has no
# network, so it has no apt sources either: autopkgtest's update of its own repository is then the
# only one, and nothing waits on a mirror it cannot reach.
recipe="autopkgtest 1 $(printf '%s\n' "${include[@]}" | sort -u | tr '\n' ' ') $(cat "${sources[@]}")
$(dpkg-query -W -f='${Version}' mmdebstrap)"
key=$(printf '%s' "$recipe" | sha256sum | cut -c1-16)
cache=$build/autopkgtest-guest
root=$cache/root-$key.cpio
if [ -f "$root" ] && [ ! -L "$root" ]; then
    echo "== autopkgtest: guest root from the cache ($(basename "$root"))"
else
    mkdir -p "$cache"
    rm -f "$cache"/root-*.cpio "$cache"/root-*.cpio.new
    echo "== autopkgtest: building the guest root with mmdebstrap (bookworm, minbase)"
    start=$SECONDS
    timeout 900 mmdebstrap --variant=minbase --format=null \
        --include="$(printf '%s\n' "${include[@]}" | sort -u | paste -sd,)" \
        --aptopt='Acquire::Languages "none"' --dpkgopt=force-unsafe-io \
        --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
        --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/info/*' \
        --dpkgopt='path-exclude=/usr/lib/x86_64-linux-gnu/dri/*' \
        --dpkgopt='path-exclude=/usr/lib/x86_64-linux-gnu/libLLVM*' \
        --dpkgopt='path-exclude=/usr/lib/x86_64-linux-gnu/libz3.so*' \
        --customize-hook='rm -rf "$1"/var/cache/apt/*.bin "$1"/var/cache/apt/archives/*.deb "$1"/var/lib/apt/lists/*_* "$1"/usr/lib/udev/hwdb.d/*' \
        --customize-hook='rm -f "$1"/etc/apt/sources.list.d/*; : >"$1/etc/apt/sources.list"' \
        --customize-hook='echo korvan-autopkgtest >"$1/etc/hostname"' \
        --customize-hook='rm -f "$1/usr/sbin/policy-rc.d"; [ ! -e "$1/sbin/start-stop-daemon.REAL" ] || mv "$1/sbin/start-stop-daemon.REAL" "$1/sbin/start-stop-daemon"' \
        --customize-hook='cd "$1" && find . -xdev -mindepth 1 \( -path ./proc/\* -o -path ./sys/\* -o -path ./dev/\* \) -prune -o -print0 | cpio --null -o -H newc --quiet >'"'$root.new'" \
        bookworm /dev/null "${sources[@]}" >"$work/mmdebstrap.log" 2>&1 ||
        { tail -n 40 "$work/mmdebstrap.log"; exit 1; }
    mv "$root.new" "$root"
    echo "   ($((SECONDS - start)) s, $(($(stat -c %s "$root") / 1048576)) MiB)"
fi

# What this run adds to the root: the packages, the tests' tree, and the unit that runs
# autopkgtest once the system is up and prints its verdict, summary and log on the console.
layer=$work/layer
mkdir -p "$layer/opt/apt/debs" "$layer/opt/apt/tree/debian" "$layer/etc/systemd/system/multi-user.target.wants"
cp "${our_debs[@]}" "$layer/opt/apt/debs/"
cp "$source_dir/debian/changelog" "$layer/opt/apt/tree/debian/"
cp -r "$source_dir/debian/tests" "$layer/opt/apt/tree/debian/tests"
cat >"$layer/opt/apt/run.sh" <<'EOT'
#!/bin/bash
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
echo "APT BOOT $(uname -r), systemd as PID 1: $(cat /proc/1/comm), autopkgtest $(dpkg-query -W -f='${Version}' autopkgtest)"
cd /opt/apt
timeout 600 autopkgtest --output-dir=/opt/apt/out --log-file=/opt/apt/log debs/*.deb ./tree -- null >/dev/null 2>&1
status=$?
sed 's/^/APT SUMMARY /' /opt/apt/out/summary 2>/dev/null
[ "$status" -eq 0 ] || sed 's/^/APT LOG /' /opt/apt/log
echo "APT DONE exit $status"
sync
systemctl poweroff --force --force
EOT
cat >"$layer/etc/systemd/system/korvan-autopkgtest.service" <<'EOT'
[Unit]
Description=autopkgtest of the installed packages
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/bin/bash /opt/apt/run.sh
StandardOutput=tty
StandardError=tty
TTYPath=/dev/ttyS0
EOT
ln -s ../korvan-autopkgtest.service \
    "$layer/etc/systemd/system/multi-user.target.wants/korvan-autopkgtest.service"
for unit in serial-getty@ttyS0.service getty@tty1.service apt-daily.timer apt-daily-upgrade.timer \
    dpkg-db-backup.timer e2scrub_all.timer fstrim.timer; do
    ln -s /dev/null "$layer/etc/systemd/system/$unit"
done
(cd "$layer" && find . -mindepth 1 -print0 | cpio --null -o -H newc --quiet -R 0:0) >"$work/layer.cpio"
cat "$root" "$work/layer.cpio" >"$work/initrd"

accel=$("$here/../vm/qemu-accel.sh" "$kernel" "$build" "$work")
log=$work/console.log
echo "== autopkgtest: Debian 12 guest with systemd as PID 1, kernel $kernel ($accel)"
start=$SECONDS
timeout 900 qemu-system-x86_64 -machine "pc,accel=$accel" -smp 2 -m 2048 -nodefaults \
    -display none -no-reboot -serial "file:$log" \
    -kernel "/boot/vmlinuz-$kernel" -initrd "$work/initrd" \
    -append "console=ttyS0 quiet loglevel=3 systemd.show_status=0 rdinit=/sbin/init panic=-1" &
qemu_pid=$!
wait "$qemu_pid" || true
qemu_pid=""
tr -d '\r' <"$log" | grep -E '^APT (BOOT|SUMMARY|DONE) ' || true
echo "   (guest $((SECONDS - start)) s, whole test $((SECONDS - started)) s)"
[ -n "${KORVAN_VM_KEEP_LOGS:-}" ] && cp "$log" "$KORVAN_VM_KEEP_LOGS/autopkgtest.log"
if ! tr -d '\r' <"$log" | grep -qx 'APT DONE exit 0'; then
    if tr -d '\r' <"$log" | grep -q '^APT DONE'; then
        tr -d '\r' <"$log" | sed -n 's/^APT LOG /    | /p'
    else
        echo "-- the guest did not finish; its console:"
        tail -n 40 "$log"
    fi
    exit 1
fi
exit 0
