# What the tests that boot a Debian 12 guest with systemd as PID 1 (run.sh, autopkgtest.sh) do
# alike: install their tools or skip loudly, build the guest's root once with mmdebstrap and keep
# it under a name made from its recipe, add the run's own layer to it, and boot it under QEMU,
# reading its console until its verdict. Sourced, not run: each script keeps what is its own
# (its packages, its layer, its cases and the prefix of its console lines).
# The caller sets `build` (the build folder) and `here` (tests/systemd) before sourcing, and runs
# under `set -euo pipefail`: an exit in these functions ends the test. They leave `work`, `root`,
# and `log` for it; it sets `include` (the guest's packages) and `layer` (what it adds to the root).
# shellcheck shell=bash disable=SC2154

guest_started=$SECONDS

# guest_tools LABEL SCRIPT HINT PACKAGE...: installs what is missing of PACKAGE from Debian's
# packages; where that fails and QEMU or mmdebstrap is not there, skips (exit 77) loudly, naming
# HINT (the packages to install by hand) and SCRIPT (to run again).
guest_tools() {
    local label=$1 script=$2 hint=$3
    shift 3
    local sudo=() missing=() package
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    echo "Installing for $label: ${missing[*]}"
    if ! { "${sudo[@]}" apt-get update && DEBIAN_FRONTEND=noninteractive "${sudo[@]}" \
        apt-get install -y --no-install-recommends "${missing[@]}"; }; then
        if ! command -v qemu-system-x86_64 >/dev/null || ! command -v mmdebstrap >/dev/null; then
            echo "*** SKIPPED: $label needs QEMU and mmdebstrap, and they cannot be"
            echo "*** installed here. Install $hint"
            echo "*** and run $script $build again."
            exit 77
        fi
        echo "cannot install ${missing[*]}" >&2
        exit 1
    fi
}

# guest_scratch: the run's scratch folder `work`, removed at the end with QEMU stopped if it still
# runs (`qemu_pid`).
guest_scratch() {
    work=$(mktemp -d)
    qemu_pid=""
    trap guest_cleanup EXIT
    trap 'exit 130' INT TERM
}
guest_cleanup() {
    if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
        kill "$qemu_pid" 2>/dev/null || true
        wait "$qemu_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}

# guest_sources: this machine's apt sources (`sources`), which mmdebstrap builds the root from.
guest_sources() {
    local file
    sources=()
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && grep -q '^[^#[:space:]]' "$file" && sources+=("$file")
    done
    [ ${#sources[@]} -gt 0 ] || { echo "no apt sources on this machine" >&2; exit 1; }
}

# guest_root FOLDER LABEL TAG HOOK...: the guest's root with the packages of `include` (Debian 12,
# minbase), as an initramfs archive (`root`) in BUILD/FOLDER, named after its recipe: TAG (changed
# when what the hooks do changes), the packages, the apt sources and mmdebstrap's version. Built
# only where the cache has no root of that name; the older ones go. HOOK... are the script's own
# customize hooks, run before the common ones.
guest_root() {
    local folder=$1 label=$2 tag=$3
    shift 3
    local hooks=() hook recipe key cache start
    for hook in "$@"; do
        hooks+=(--customize-hook="$hook")
    done
    recipe="$tag $(printf '%s\n' "${include[@]}" | sort -u | tr '\n' ' ') $(cat "${sources[@]}")
$(dpkg-query -W -f='${Version}' mmdebstrap)"
    key=$(printf '%s' "$recipe" | sha256sum | cut -c1-16)
    cache=$build/$folder
    root=$cache/root-$key.cpio
    if [ -f "$root" ] && [ ! -L "$root" ]; then
        echo "== $label: guest root from the cache ($(basename "$root"))"
        return 0
    fi
    mkdir -p "$cache"
    rm -f "$cache"/root-*.cpio "$cache"/root-*.cpio.new
    echo "== $label: building the guest root with mmdebstrap (bookworm, minbase)"
    start=$SECONDS
    # Documentation and translations are left out of the guest (dpkg's path-exclude), and so are
    # the graphics drivers and their compiler, which Qt's libraries pull in and only a display
    # would load. In the last customize hook the root is complete; the archive is written from it
    # there, so that owners and modes are the guest's also where mmdebstrap runs without root
    # (unshare mode). The policy-rc.d and start-stop-daemon that keep services from starting while
    # it installs are mmdebstrap's own and would stay in the archive: they go first (nothing is
    # installed after). dpkg's unsafe I/O (no sync after each file) is for this root only, on a
    # tmpfs in the guest.
    timeout 900 mmdebstrap --variant=minbase --format=null \
        --include="$(printf '%s\n' "${include[@]}" | sort -u | paste -sd,)" \
        --aptopt='Acquire::Languages "none"' --dpkgopt=force-unsafe-io \
        --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
        --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/info/*' \
        --dpkgopt='path-exclude=/usr/lib/x86_64-linux-gnu/dri/*' \
        --dpkgopt='path-exclude=/usr/lib/x86_64-linux-gnu/libLLVM*' \
        --dpkgopt='path-exclude=/usr/lib/x86_64-linux-gnu/libz3.so*' \
        "${hooks[@]}" \
        --customize-hook='rm -f "$1/usr/sbin/policy-rc.d"; [ ! -e "$1/sbin/start-stop-daemon.REAL" ] || mv "$1/sbin/start-stop-daemon.REAL" "$1/sbin/start-stop-daemon"' \
        --customize-hook='cd "$1" && find . -xdev -mindepth 1 \( -path ./proc/\* -o -path ./sys/\* -o -path ./dev/\* \) -prune -o -print0 | cpio --null -o -H newc --quiet >'"'$root.new'" \
        bookworm /dev/null "${sources[@]}" >"$work/mmdebstrap.log" 2>&1 ||
        { tail -n 40 "$work/mmdebstrap.log"; exit 1; }
    mv "$root.new" "$root"
    echo "   ($((SECONDS - start)) s, $(($(stat -c %s "$root") / 1048576)) MiB)"
}

# guest_unit NAME DESCRIPTION SCRIPT: in the layer (`layer`), the unit NAME.service that runs SCRIPT
# with bash once the system is up, its output on the serial console, and nothing else talking
# there (no getty, no timers).
guest_unit() {
    local name=$1 description=$2 script=$3 unit
    mkdir -p "$layer/etc/systemd/system/multi-user.target.wants"
    cat >"$layer/etc/systemd/system/$name.service" <<EOT
[Unit]
Description=$description
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/bin/bash $script
StandardOutput=tty
StandardError=tty
TTYPath=/dev/ttyS0
EOT
    ln -s "../$name.service" "$layer/etc/systemd/system/multi-user.target.wants/$name.service"
    for unit in serial-getty@ttyS0.service getty@tty1.service apt-daily.timer apt-daily-upgrade.timer \
        dpkg-db-backup.timer e2scrub_all.timer fstrim.timer; do
        ln -s /dev/null "$layer/etc/systemd/system/$unit"
    done
}

# guest_boot LABEL KERNEL TIMEOUT ROWS QEMU_OPTION...: the root with the layer as the initramfs,
# booted under QEMU (KVM where a guest starts under it, else software emulation) for at most
# TIMEOUT seconds with QEMU_OPTION... added (its devices); prints the console's lines that match
# the extended regular expression ROWS and the time taken. The console is left in `log`.
guest_boot() {
    local label=$1 kernel=$2 limit=$3 rows=$4 accel start
    shift 4
    (cd "$layer" && find . -mindepth 1 -print0 | cpio --null -o -H newc --quiet -R 0:0) >"$work/layer.cpio"
    cat "$root" "$work/layer.cpio" >"$work/initrd"
    accel=$("$here/../vm/qemu-accel.sh" "$kernel" "$build" "$work")
    log=$work/console.log
    echo "== $label: Debian 12 guest with systemd as PID 1, kernel $kernel ($accel)"
    start=$SECONDS
    timeout "$limit" qemu-system-x86_64 -machine "pc,accel=$accel" -smp 2 -m 2048 -nodefaults \
        -display none -no-reboot -serial "file:$log" "$@" \
        -kernel "/boot/vmlinuz-$kernel" -initrd "$work/initrd" \
        -append "console=ttyS0 quiet loglevel=3 systemd.show_status=0 rdinit=/sbin/init panic=-1" &
    qemu_pid=$!
    wait "$qemu_pid" || true
    qemu_pid=""
    tr -d '\r' <"$log" | grep -E "$rows" || true
    echo "   (guest $((SECONDS - start)) s, whole test $((SECONDS - guest_started)) s)"
}

# guest_console_tail: the end of the console, for a guest that did not reach its verdict.
guest_console_tail() {
    echo "-- the guest did not finish; its console:"
    tail -n 40 "$log"
}

# guest_keep_log NAME: the console kept as NAME in KORVAN_VM_KEEP_LOGS, where that is set.
guest_keep_log() {
    if [ -n "${KORVAN_VM_KEEP_LOGS:-}" ]; then
        cp "$log" "$KORVAN_VM_KEEP_LOGS/$1"
    fi
}
