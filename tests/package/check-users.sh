#!/usr/bin/env bash
# The installed package as its users meet it: root, an operator in group lp and a user outside it
# each start korvan12-sim and korvan12 on a virtual display and close the window with File, Exit.
#   korvan12-sim stores every user's settings in their own configuration folder;
#   korvan12 stores the bench's shared settings for root and the operator; the user outside lp
#   gets the error box and leaves with its "Close without saving" (Tab, then Space), storing
#   nothing. Then the operator plants a link under the shared settings' name, and root's next close
#   replaces it with the settings, the link's target untouched.
# The package is installed into a temporary root and shown at its real paths (/usr/lib/korvan12,
# /var/lib/korvan12) in a private mount namespace, so the machine itself is not touched.
# Usage: check-users.sh DEBS_DIR       Exit 77 (skipped) without root or mount namespaces.
# (DEBS_DIR: the packages scripts/build-packages.sh built.)
set -euo pipefail
debs=$1
skip() {
    echo "SKIPPED: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root to make users and a mount namespace (run ctest as root)"
for tool in Xvfb xdotool unshare setpriv useradd; do
    command -v $tool >/dev/null || skip "$tool is missing (scripts/install-deps.sh installs it)"
done
unshare -m true 2>/dev/null || skip "this machine allows no private mount namespace (a container?)"

work=$(mktemp -d)
prefix=k12user-$$-
cleanup() {
    [ -n "${display_pid:-}" ] && kill "$display_pid" 2>/dev/null
    for who in operator guest; do
        userdel "$prefix$who" >/dev/null 2>&1 || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    exit 1
}

# Accounts a killed run left behind (named by its process id) go first.
for name in $(getent passwd | cut -d: -f1 | grep -E '^k12user-[0-9]+-(operator|guest)$' || true); do
    pid=${name#k12user-}
    pid=${pid%%-*}
    kill -0 "$pid" 2>/dev/null || userdel "$name" >/dev/null 2>&1 || true
done

root=$work/root
# A root has its /etc, where systemd-sysusers makes the service's user.
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc"
touch "$root/var/lib/dpkg/status"
version=$(dpkg-parsechangelog -l "$(dirname "$0")/../../debian/changelog" -S Version)
dpkg --root="$root" --force-script-chrootless --force-depends -i "$debs/korvan12_${version}_all.deb" \
    "$debs/korvan12-tester_${version}"_*.deb "$debs/korvan12-sim_${version}"_*.deb \
    >/dev/null 2>&1 || fail "dpkg could not install the packages"

mkdir -p "$work/home"
chmod 755 "$work" "$work/home"
useradd --no-create-home --home-dir "$work/home/operator" --groups lp --shell /bin/sh \
    "${prefix}operator"
useradd --no-create-home --home-dir "$work/home/guest" --shell /bin/sh "${prefix}guest"
for who in root operator guest; do
    mkdir -p "$work/home/$who"
    [ $who = root ] || chown "$prefix$who:" "$work/home/$who"
done

Xvfb -displayfd 1 -screen 0 800x600x24 -nolisten tcp >"$work/display" 2>/dev/null &
display_pid=$!
for _ in $(seq 50); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")
# The window goes to that display, whatever the test environment asks for.
export QT_QPA_PLATFORM=xcb

# One run: WHO starts PROGRAM and closes it with File, Exit. Prints "closed", or, when the error
# box opens, "left without saving" after its second button ended the program.
run() {
    local who=$1 program=$2 pid window box
    local as=()
    [ "$who" = root ] || as=(setpriv --reuid="$prefix$who" --regid="$prefix$who" --init-groups)
    HOME=$work/home/$who XDG_CONFIG_HOME= XDG_RUNTIME_DIR= "${as[@]}" "$program" \
        >"$work/$who.log" 2>&1 &
    pid=$!
    window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" \
        --name '^Tester KORVAN-12' 2>/dev/null | head -n1) || true
    [ -n "$window" ] || {
        kill "$pid" 2>/dev/null
        cat "$work/$who.log"
        echo "no window"
        return
    }
    # A busy machine may swallow a key before the menu is up: try again, the open menu closed.
    for _ in 1 2 3; do
        sleep 0.5
        xdotool windowfocus --sync "$window" key alt+f
        sleep 0.5
        xdotool key e
        for _ in $(seq 50); do
            if ! kill -0 "$pid" 2>/dev/null; then
                wait "$pid" || true
                echo closed
                return
            fi
            # Both conditions (xdotool matches either without --all); the title is the program's. A
            # window that closes while xdotool walks the tree makes it print an X error (BadWindow):
            # not the program's output, which this function's caller compares.
            box=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Korvan12$' 2>/dev/null |
                head -n1) || true
            if [ -n "$box" ]; then
                # OK has the focus; Tab moves it to "Close without saving".
                sleep 0.5
                xdotool windowfocus --sync "$box" key Tab
                sleep 0.3
                xdotool key space
                for _ in $(seq 50); do
                    if ! kill -0 "$pid" 2>/dev/null; then
                        if wait "$pid"; then echo "left without saving"; else echo "left, failing"; fi
                        return
                    fi
                    sleep 0.1
                done
                echo "error box stays"
                kill "$pid"
                wait "$pid" 2>/dev/null || true
                return
            fi
            sleep 0.1
        done
        xdotool key Escape
    done
    echo "still open"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}
export -f run
export work prefix
# Only root may read it; the operator's link must not change it.
printf 'root only\n' >"$work/secret"
chmod 600 "$work/secret"

# Inside the namespace the package's folders lie over the machine's own, read-only, and the shared
# settings folder is the temporary root's.
unshare -m --propagation private bash -euo pipefail -c '
    root=$1
    for dir in usr/lib usr/share; do
        mount -t overlay overlay -o "lowerdir=$root/$dir:/$dir" "/$dir"
    done
    mount -t overlay overlay -o "lowerdir=$root/var/lib:/var/lib" /var/lib
    mount --bind "$root/var/lib/korvan12" /var/lib/korvan12
    for who in root operator guest; do
        echo "$who korvan12-sim: $(run $who /usr/lib/korvan12/sim/korvan12-sim)"
        echo "$who korvan12: $(run $who /usr/lib/korvan12/korvan12)"
        stat -c "shared: %U %G %a" /var/lib/korvan12/korvan12.ini
    done
    setpriv --reuid="${prefix}operator" --regid="${prefix}operator" --init-groups \
        ln -sfn "$work/secret" /var/lib/korvan12/korvan12.ini
    stat -c "planted: %F" /var/lib/korvan12/korvan12.ini
    echo "root korvan12: $(run root /usr/lib/korvan12/korvan12)"
    stat -c "shared: %U %G %a %F" /var/lib/korvan12/korvan12.ini
' check-users "$root" >"$work/result" 2>&1 || {
    cat "$work/result"
    fail "the runs did not complete"
}

expected="root korvan12-sim: closed
root korvan12: closed
shared: root lp 664
operator korvan12-sim: closed
operator korvan12: closed
shared: ${prefix}operator lp 664
guest korvan12-sim: closed
guest korvan12: left without saving
shared: ${prefix}operator lp 664
planted: symbolic link
root korvan12: closed
shared: root lp 664 regular file"
[ "$(cat "$work/result")" = "$expected" ] || {
    diff <(echo "$expected") "$work/result" || true
    fail "the programs did not behave as expected for every user"
}
for who in root operator guest; do
    settings=$work/home/$who/.config/korvan12-sim/korvan12.ini
    [ "$(cat "$settings" 2>/dev/null)" = $'[Setup]\nPort=\nAddress=144' ] ||
        fail "korvan12-sim did not store the settings of $who in ~/.config/korvan12-sim"
done
[ "$(cat "$root/var/lib/korvan12/korvan12.ini")" = $'[Setup]\nPort=\nAddress=144' ] ||
    fail "the shared settings are not as korvan12 stored them"
[ "$(cat "$work/secret")" = "root only" ] || fail "the operator's link changed its target"
[ ! -e "$root/usr/lib/korvan12/sim/korvan12.ini" ] || fail "korvan12-sim wrote beside itself"
echo "korvan12-sim closes for root, an operator and a user outside lp; korvan12 stores the bench's settings for root and the operator, lets the other leave without saving, and root's close replaces a link an operator planted"
