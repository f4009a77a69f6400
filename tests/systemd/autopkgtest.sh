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
# shellcheck source-path=SCRIPTDIR source=guest-lib.sh
. "$here/guest-lib.sh"

guest_tools "autopkgtest's guest" tests/systemd/autopkgtest.sh \
    "qemu-system-x86 mmdebstrap linux-image-amd64 cpio" \
    qemu-system-x86 mmdebstrap linux-image-amd64 cpio

kernel=$(ls -v /boot/vmlinuz-* 2>/dev/null | tail -n 1)
kernel=${kernel#/boot/vmlinuz-}
[ -n "$kernel" ] || { echo "no kernel in /boot" >&2; exit 1; }

guest_scratch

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
guest_sources

# As in run.sh's guest, no apt lists or downloaded packages. The guest has no network, so it has
# no apt sources either: autopkgtest's update of its own repository is then the only one, and
# nothing waits on a mirror it cannot reach.
guest_root autopkgtest-guest autopkgtest "autopkgtest 1" \
    'rm -rf "$1"/var/cache/apt/*.bin "$1"/var/cache/apt/archives/*.deb "$1"/var/lib/apt/lists/*_* "$1"/usr/lib/udev/hwdb.d/*' \
    'rm -f "$1"/etc/apt/sources.list.d/*; : >"$1/etc/apt/sources.list"' \
    'echo korvan-autopkgtest >"$1/etc/hostname"'

# What this run adds to the root: the packages, the tests' tree, and the unit that runs
# autopkgtest once the system is up and prints its verdict, summary and log on the console.
layer=$work/layer
mkdir -p "$layer/opt/apt/debs" "$layer/opt/apt/tree/debian"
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
guest_unit korvan-autopkgtest "autopkgtest of the installed packages" /opt/apt/run.sh
guest_boot autopkgtest "$kernel" 900 '^APT (BOOT|SUMMARY|DONE) '
guest_keep_log autopkgtest.log
if ! tr -d '\r' <"$log" | grep -qx 'APT DONE exit 0'; then
    if tr -d '\r' <"$log" | grep -q '^APT DONE'; then
        tr -d '\r' <"$log" | sed -n 's/^APT LOG /    | /p'
    else
        guest_console_tail
    fi
    exit 1
fi
exit 0
